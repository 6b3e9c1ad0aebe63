#include "background_copy.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/unique_fd.h"

namespace codepix {

using generator::make_error;
using generator::Result;
using generator::util::UniqueFd;

namespace {

    // What the server tells the waiting parent through the pipe: this byte once it serves, else the
    // reason it could not.
    constexpr char kServing = '\1';

    // A server that neither serves nor fails by then is stuck on an unresponsive display server.
    constexpr int kStartTimeoutMs = 30'000;

    void write_all(int fd, const char* data, size_t size)
    {
        while (size > 0) {
            const ssize_t count = ::write(fd, data, size);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return;
            data += count;
            size -= size_t(count);
        }
    }

    // The forked server's whole life; never returns.
    [[noreturn]] void run_server(
        std::vector<uint8_t> png, const generator::clipboard::Displays& displays, UniqueFd report)
    {
        ::setsid();
        (void)!::chdir("/");
        if (UniqueFd null(::open("/dev/null", O_RDWR)); null) {
            ::dup2(null.get(), STDIN_FILENO);
            ::dup2(null.get(), STDOUT_FILENO);
            ::dup2(null.get(), STDERR_FILENO);
            if (null.get() <= STDERR_FILENO)
                (void)null.release(); // it is one of the three now
        }
        // Nothing else of the caller's stays open either: a pipe or a command substitution that
        // handed codepix a descriptor would otherwise wait for the server to end.
        constexpr int report_fd = STDERR_FILENO + 1;
        if (report.get() != report_fd && ::dup2(report.get(), report_fd) == report_fd)
            report = UniqueFd(report_fd);
        if (report.get() == report_fd)
            ::close_range(report_fd + 1, ~0u, 0);

        generator::clipboard::ServeOptions options;
        options.on_serving = [&](generator::clipboard::Backend) {
            write_all(report.get(), &kServing, 1);
            report.reset(); // the parent may go now
        };
        auto served = generator::clipboard::serve_png_until_replaced(std::move(png), displays, options);
        if (!served && report) {
            const std::string& message = served.error();
            write_all(report.get(), message.data(), message.size());
        }
        report.reset();
        // No exit handlers or static destructors of the parent's libraries: they belong to it.
        ::_exit(served ? 0 : 1);
    }

} // namespace

Result<void, std::string> serve_in_background(
    std::vector<uint8_t> png, const generator::clipboard::Displays& displays)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return make_error(std::string("cannot start the clipboard server: ") + std::strerror(errno));
    UniqueFd read_end(ends[0]), write_end(ends[1]);

    const pid_t pid = ::fork();
    if (pid < 0)
        return make_error(std::string("cannot start the clipboard server: ") + std::strerror(errno));
    if (pid == 0) {
        read_end.reset();
        run_server(std::move(png), displays, std::move(write_end));
    }
    write_end.reset();
    png.clear();
    png.shrink_to_fit();

    std::string reply;
    char buffer[512];
    for (;;) {
        pollfd readable { read_end.get(), POLLIN, 0 };
        const int ready = ::poll(&readable, 1, kStartTimeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            ::kill(pid, SIGKILL);
            reply = "the clipboard server did not start serving within "
                + std::to_string(kStartTimeoutMs / 1000) + " s";
            break;
        }
        const ssize_t count = ::read(read_end.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        reply.append(buffer, size_t(count));
        if (reply[0] == kServing)
            return {};
    }
    // The server ended without serving: collect it, so that no zombie is left while we report.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (reply.empty())
        return make_error(std::string("the clipboard server ended before it could serve the picture"));
    return make_error(reply);
}

} // namespace codepix
