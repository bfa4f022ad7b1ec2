#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace testsupport
{

/** An isCancelled built as the assistant job builds it (it reads a shared
    atomic flag) that also counts its calls and sets the flag itself at call
    number cancelAtCall (never when 0), as a newer request would between two
    checks. */
class CancellationProbe
{
public:
    explicit CancellationProbe (int cancelAtCall = 0)
        : cancelAt (cancelAtCall)
    {
    }

    std::function<bool()> test() const
    {
        return [flag = flag, calls = calls, cancelAt = cancelAt] {
            if (++*calls == cancelAt)
                flag->store (true);

            return flag->load();
        };
    }

    int getCalls() const { return *calls; }

private:
    std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>> (false);
    std::shared_ptr<int> calls = std::make_shared<int> (0);
    int cancelAt;
};

/** A measurement's size, for tables that count its cancellation checks. */
struct CheckCountCase
{
    const char* name;
    int numChannels;
    int numSamples;
};

} // namespace testsupport
