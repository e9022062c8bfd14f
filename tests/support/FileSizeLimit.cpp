/*
 * Runs a callback under a temporary file size limit and returns the text of the runtime_error it
 * throws, or an empty string if it completes.
 */
#include "support/FileSizeLimit.h"

#include <sys/resource.h>

#include <csignal>
#include <stdexcept>

std::string RaisedUnderFileSizeLimit(uint64_t bytes, const std::function<void()>& write) {
    rlimit saved{};
    if (getrlimit(RLIMIT_FSIZE, &saved) != 0) {
        return "getrlimit failed";
    }
    // SIGXFSZ would end the process by default; ignored, the oversized write fails with EFBIG.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved;
    // Only the soft limit changes, so restoring it needs no privilege.
    limit.rlim_cur = rlim_t(bytes);
    std::string error;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
        error = "setrlimit failed";
    } else {
        try {
            write();
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        setrlimit(RLIMIT_FSIZE, &saved);
    }
    std::signal(SIGXFSZ, previousHandler);
    return error;
}
