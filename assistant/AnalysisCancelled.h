#pragma once

#include <exception>
#include <functional>

namespace vantor
{

/** Thrown by an analysis stage when its request has been cancelled; only the
    assistant job catches it, every stage in between lets it pass. */
class AnalysisCancelled : public std::exception
{
public:
    AnalysisCancelled() noexcept = default;
    AnalysisCancelled (const AnalysisCancelled&) noexcept = default;
    AnalysisCancelled& operator= (const AnalysisCancelled&) noexcept = default;
    ~AnalysisCancelled() override = default;

    /** "Analysis cancelled". */
    const char* what() const noexcept override;
};

/** Throws AnalysisCancelled when isCancelled holds a function and it returns
    true. An empty isCancelled is never called and never cancels. */
void throwIfCancelled (const std::function<bool()>& isCancelled);

} // namespace vantor
