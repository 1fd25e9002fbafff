// Reading and writing through signals: a handler installed without SA_RESTART makes a
// blocked read(2) or write(2) fail with EINTR, as the service's own handlers may.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "platform/linux/fd_io.h"
#include "platform/linux/unique_fd.h"
#include "test_util.h"

namespace {

std::atomic<int> HandledSignals{0};

void CountSignal(int) { HandledSignals.fetch_add(1); }

// SIGUSR2 handled without SA_RESTART while the test runs, the former handling back after.
class TInterruptingSignal {
public:
    TInterruptingSignal() {
        struct sigaction action {};
        action.sa_handler = CountSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGUSR2, &action, &FFormer);
    }
    ~TInterruptingSignal() { sigaction(SIGUSR2, &FFormer, nullptr); }

private:
    struct sigaction FFormer;
};

struct TPipe {
    TUniqueFd Read, Write;
    TPipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            Read.Reset(fds[0]);
            Write.Reset(fds[1]);
        }
    }
};

// Interrupts Thread, while it is blocked, until Count more signals were handled.
void Interrupt(std::thread& Thread, int Count) {
    const int target = HandledSignals.load() + Count;
    ASSERT_TRUE(testutil::WaitUntil([&] {
        pthread_kill(Thread.native_handle(), SIGUSR2);
        return HandledSignals.load() >= target;
    }));
}

}  // namespace

TEST(FdIo, ReadIsMadeAgainAfterASignal) {
    TInterruptingSignal signal;
    TPipe pipe;
    ASSERT_GE(pipe.Read.Get(), 0);
    std::atomic<ssize_t> got{-2};
    int error = 0;
    char byte = 0;
    std::thread reader([&] {
        got = ReadRetrying(pipe.Read.Get(), &byte, 1);
        error = errno;
    });
    Interrupt(reader, 5);
    EXPECT_EQ(got.load(), -2) << "returned while nothing was written, errno " << error;
    ASSERT_EQ(write(pipe.Write.Get(), "x", 1), 1);
    reader.join();
    EXPECT_EQ(got.load(), 1) << std::strerror(error);
    EXPECT_EQ(byte, 'x');
}

// More than a pipe holds, so the writer blocks part way and is interrupted there.
TEST(FdIo, WriteAllGoesOnAfterSignalsAndShortWrites) {
    TInterruptingSignal signal;
    TPipe pipe;
    ASSERT_GE(pipe.Read.Get(), 0);
    std::string data(4 * fcntl(pipe.Write.Get(), F_GETPIPE_SZ), '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 251);
    std::atomic<int> result{-1};
    std::thread writer([&] {
        result = WriteAll(pipe.Write.Get(), data.data(), data.size()) ? 1 : 0;
        pipe.Write.Reset();
    });
    Interrupt(writer, 5);
    std::string read;
    // The reader gets everything only when the writer neither stopped nor lost a piece.
    EXPECT_TRUE(ReadToEnd(pipe.Read.Get(), read));
    writer.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(read.size(), data.size());
    EXPECT_TRUE(read == data);
}

TEST(FdIo, WriteAllSaysWhyItStopped) {
    TPipe pipe;
    ASSERT_GE(pipe.Read.Get(), 0);
    pipe.Read.Reset();
    struct sigaction ignore {}, former;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &former);
    errno = 0;
    EXPECT_FALSE(WriteAll(pipe.Write.Get(), "abc", 3));
    EXPECT_EQ(errno, EPIPE);
    sigaction(SIGPIPE, &former, nullptr);
}

TEST(FdIo, ReadToEndKeepsWhatCameBeforeAFailure) {
    TPipe pipe;
    ASSERT_GE(pipe.Read.Get(), 0);
    ASSERT_EQ(fcntl(pipe.Read.Get(), F_SETFL, O_NONBLOCK), 0);
    ASSERT_TRUE(WriteAll(pipe.Write.Get(), "first", 5));
    std::string text = "kept:";
    errno = 0;
    // The write end stays open and nothing more comes: a descriptor that does not block says so.
    EXPECT_FALSE(ReadToEnd(pipe.Read.Get(), text));
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(text, "kept:first");
    pipe.Write.Reset();
    EXPECT_TRUE(ReadToEnd(pipe.Read.Get(), text));
    EXPECT_EQ(text, "kept:first");
}
