/*
 * Checks the exception that ends a cancelled analysis and vantor::throwIfCancelled, which raises
 * it. The cases cover its text, also read through the std::exception base, and how a caller's stop
 * function, empty or set, decides whether it is thrown.
 */
#include "assistant/AnalysisCancelled.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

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
    // The empty braces pass a test that holds no function; it must count as not cancelled instead
    // of being called.
    EXPECT_NO_THROW (vantor::throwIfCancelled ({}));
    EXPECT_NO_THROW (vantor::throwIfCancelled ([] { return false; }));
    EXPECT_THROW (vantor::throwIfCancelled ([] { return true; }), vantor::AnalysisCancelled);
}

TEST (AnalysisCancelled, TestFollowsTheSharedFlagAndKeepsItAliveInEveryCopy)
{
    // The job's test owns a copy of the request's flag; a newer request sets it.
    auto flag = std::make_shared<std::atomic<bool>> (false);
    const std::function<bool()> isCancelled = [flag] { return flag->load(); };
    const auto copy = isCancelled;
    std::weak_ptr<std::atomic<bool>> watch = flag;
    flag->store (true);
    // With the local pointer gone, only the captures in isCancelled and copy own the flag, so
    // watch shows whether they keep it alive.
    flag.reset();

    EXPECT_FALSE (watch.expired());
    EXPECT_THROW (vantor::throwIfCancelled (isCancelled), vantor::AnalysisCancelled);
    EXPECT_THROW (vantor::throwIfCancelled (copy), vantor::AnalysisCancelled);
}
