/*
 * Checks that throwIfCancelled throws AnalysisCancelled only for a test that returns true, and
 * that the message survives a copy and a read through std::exception.
 */
#include "assistant/AnalysisCancelled.h"

#include <gtest/gtest.h>

TEST (AnalysisCancelled, WhatNamesTheCancellationForTheExceptionAndACopy)
{
    try
    {
        vantor::throwIfCancelled ([] { return true; });
        FAIL() << "a cancelled test must throw";
    }
    catch (const vantor::AnalysisCancelled& caught)
    {
        const vantor::AnalysisCancelled copy (caught);
        EXPECT_STREQ (caught.what(), "Analysis cancelled");
        EXPECT_STREQ (copy.what(), "Analysis cancelled");

        const std::exception& asStd = copy;
        EXPECT_STREQ (asStd.what(), "Analysis cancelled");
    }
}

TEST (AnalysisCancelled, CheckThrowsOnlyWhenTheTestHoldsAFunctionThatSaysStop)
{
    // {} passes a test that holds no function; it must count as "not cancelled" rather than be
    // called.
    EXPECT_NO_THROW (vantor::throwIfCancelled ({}));
    EXPECT_NO_THROW (vantor::throwIfCancelled ([] { return false; }));
    EXPECT_THROW (vantor::throwIfCancelled ([] { return true; }), vantor::AnalysisCancelled);
}
