/*
 * Lets long-running work stop early by turning a polled callback's yes into an exception.
 */
#include "assistant/AnalysisCancelled.h"

namespace vantor
{

const char* AnalysisCancelled::what() const noexcept
{
    return "Analysis cancelled";
}

void throwIfCancelled (const std::function<bool()>& isCancelled)
{
    if (isCancelled && isCancelled())
        throw AnalysisCancelled();
}

} // namespace vantor
