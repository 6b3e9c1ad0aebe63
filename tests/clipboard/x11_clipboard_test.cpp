// The X11 backend against a real Xvfb, read back by xclip and by a small requestor of our own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "payload.h"
#include "process.h"
#include "servers.h"
#include "serving_thread.h"
#include "x11_client.h"

namespace generator::clipboard::test {
namespace {

    using namespace std::chrono_literals;

    // One Xvfb serves a whole suite, while each test gets its own fixture object and so its own
    // m_displays. A test starts an owner with serve() and then talks to it through xclip_out() or
    // an X11Client on the same display.
    class X11Clipboard : public ::testing::Test {
    protected:
        // X11PayloadSize inherits these two, so that suite starts and stops a server of its own in
        // the same static pointer.
        static void SetUpTestSuite() { s_server = std::make_unique<XvfbServer>(); }
        static void TearDownTestSuite() { s_server.reset(); }

        void SetUp() override
        {
            // A fatal failure in SetUp makes gtest skip the test body, so no test runs against an
            // empty display name.
            ASSERT_FALSE(s_server->display().empty()) << s_server->failure();
            m_displays.x11 = s_server->display();
        }

        const std::string& display() const { return s_server->display(); }

        // Returns only after the wait for the backend, so a caller can send requests straight
        // away. The callback replaces the owner from a fresh connection; it holds its own copy of
        // the display name and needs nothing from the fixture.
        std::unique_ptr<ServingThread> serve(std::vector<uint8_t> data, ServeOptions options = {})
        {
            auto thread = std::make_unique<ServingThread>(
                std::move(data), m_displays, [display = display()] { X11Client(display).take_clipboard(); },
                std::move(options));
            // EXPECT and not ASSERT, because ASSERT needs a function returning void. On failure
            // the test goes on with the thread it got.
            EXPECT_EQ(thread->wait_serving(), Backend::X11) << thread->error().value_or("");
            return thread;
        }

        RunResult xclip_out(const std::string& target) const
        {
            // The 20 second limit turns a transfer that hangs into a non-zero exit code instead of
            // blocking the whole run.
            return run(
                { "timeout", "20", "xclip", "-selection", "clipboard", "-t", target, "-o" }, s_server->env());
        }

        // The chunk the owner must not exceed in one property write, as the owner computes it.
        size_t chunk()
        {
            X11Client client(display());
            // The 256 KiB cap applies from a request limit of 262208 bytes upwards. Below that the
            // limit decides: 65536 would give 65472. This must stay in step with the owner's own
            // calculation, or the size cases no longer sit on its boundaries.
            return std::min<size_t>(256 * 1024, client.max_request_bytes() - 64);
        }

        static std::unique_ptr<XvfbServer> s_server;
        Displays m_displays;
    };

    std::unique_ptr<XvfbServer> X11Clipboard::s_server;

    // The index counts 32-bit items, not bytes: index 2 reads bytes 8 to 11. Nothing is checked
    // here, so callers assert the size first. memcpy keeps the read valid whatever the alignment
    // of the buffer.
    uint32_t as_u32(const std::vector<uint8_t>& bytes, size_t index = 0)
    {
        uint32_t value = 0;
        std::memcpy(&value, bytes.data() + index * 4, 4);
        return value;
    }

    // Sizes around the one-piece limit (INCR off-by-one errors) and beyond the largest request the
    // server takes (one oversized write would make xcb drop the whole connection).
    struct SizeCase {
        const char* name;
        // A function and not a number, since both limits are known only once the server runs, long
        // after the parameter list has been built.
        std::function<size_t(size_t chunk, size_t max_request)> size;
    };

    class X11PayloadSize : public X11Clipboard, public ::testing::WithParamInterface<SizeCase> { };

    TEST_P(X11PayloadSize, ReadsBackByteIdentical)
    {
        X11Client probe(display());
        const size_t size = GetParam().size(chunk(), probe.max_request_bytes());
        const auto data = payload(size);
        auto serving = serve(data);
        // Target image/png is the one the payload is offered under; xclip assembles the pieces of
        // an INCR transfer itself.
        const RunResult read = xclip_out("image/png");
        EXPECT_EQ(read.exit_code, 0) << read.err;
        // Sizes are compared first so that a short or long read reports two numbers. The contents
        // go through EXPECT_TRUE, which does not print megabytes of binary data on a mismatch.
        ASSERT_EQ(read.out.size(), data.size());
        EXPECT_TRUE(read.out == as_string(data));
    }

    // With a chunk of 262144 the boundary cases are 262143, 262144, 262145, 524288 and 524289
    // bytes.
    INSTANTIATE_TEST_SUITE_P(Sizes, X11PayloadSize,
        ::testing::Values(SizeCase { "Empty", [](size_t, size_t) { return size_t(0); } },
            SizeCase { "OneByte", [](size_t, size_t) { return size_t(1); } },
            SizeCase { "ChunkMinusOne", [](size_t chunk, size_t) { return chunk - 1; } },
            SizeCase { "Chunk", [](size_t chunk, size_t) { return chunk; } },
            SizeCase { "ChunkPlusOne", [](size_t chunk, size_t) { return chunk + 1; } },
            SizeCase { "TwoChunks", [](size_t chunk, size_t) { return 2 * chunk; } },
            SizeCase { "TwoChunksPlusOne", [](size_t chunk, size_t) { return 2 * chunk + 1; } },
            SizeCase { "OverMaxRequest", [](size_t, size_t max_request) { return max_request + 4096; } }),
        [](const auto& info) { return std::string(info.param.name); });

    TEST_F(X11Clipboard, OffersTheRequiredTargetsAndItsOwnershipTime)
    {
        X11Client client(display());
        // This time and the one taken after serve() enclose the moment of taking ownership. Both
        // come from the server's clock, so they compare directly with the owner's timestamp.
        const xcb_timestamp_t before = client.server_time();
        auto serving = serve(payload(100));
        const xcb_timestamp_t after = client.server_time();

        const RunResult targets = xclip_out("TARGETS");
        ASSERT_EQ(targets.exit_code, 0) << targets.err;
        std::set<std::string> names;
        std::istringstream lines(targets.out);
        for (std::string line; std::getline(lines, line);)
            names.insert(line);
        // Comparing whole sets ignores the order of the targets but fails on an extra one as well
        // as on a missing one.
        EXPECT_EQ(names, (std::set<std::string> { "TARGETS", "TIMESTAMP", "MULTIPLE", "image/png" }));

        const xcb_atom_t property = client.atom("TEST_TIMESTAMP");
        // A notify that names the requested property means success. A refusal (None) and a missing
        // notify both fail this comparison.
        ASSERT_EQ(client.request(client.atom("TIMESTAMP"), property), property);
        const auto stamp = client.read(property, true);
        EXPECT_EQ(stamp.type, XCB_ATOM_INTEGER);
        ASSERT_EQ(stamp.format, 32);
        ASSERT_EQ(stamp.bytes.size(), 4u);
        // A real server time taken while starting, not CurrentTime (0).
        EXPECT_GE(as_u32(stamp.bytes), before);
        EXPECT_LE(as_u32(stamp.bytes), after);
    }

    TEST_F(X11Clipboard, RefusesUnknownTargetsAndRequestsFromBeforeItsOwnership)
    {
        X11Client client(display());
        // Has to be read before serve(), because it is sent below as the time of a request that
        // predates the ownership.
        const xcb_timestamp_t before = client.server_time();
        std::this_thread::sleep_for(20ms); // server time has a millisecond resolution
        auto serving = serve(payload(100));

        const RunResult text = xclip_out("text/plain");
        EXPECT_NE(text.exit_code, 0);
        EXPECT_NE(text.err.find("not available"), std::string::npos) << text.err;

        const xcb_atom_t property = client.atom("TEST_PROPERTY");
        EXPECT_EQ(client.request(client.atom("UTF8_STRING"), property), XCB_NONE);
        // Same target and property as the request that succeeds at the end; only the timestamp
        // differs, so the refusal can come from nothing else.
        EXPECT_EQ(client.request(client.atom("image/png"), property, before), XCB_NONE);
        // MULTIPLE names its pairs in the property, so it cannot be asked for without one.
        EXPECT_EQ(client.request(client.atom("MULTIPLE"), XCB_NONE), XCB_NONE);
        // The owner still serves after refusing.
        EXPECT_EQ(client.request(client.atom("image/png"), property), property);
    }

    TEST_F(X11Clipboard, OldStyleRequestWithoutPropertyGetsTheTargetAsProperty)
    {
        auto serving = serve(payload(100));
        X11Client client(display());
        const xcb_atom_t timestamp = client.atom("TIMESTAMP");
        // With no property given, the answer is expected under the target's own atom, so one atom
        // serves here as target, as property and as the value to compare.
        ASSERT_EQ(client.request(timestamp, XCB_NONE), timestamp);
        const auto stamp = client.read(timestamp, true);
        EXPECT_EQ(stamp.type, XCB_ATOM_INTEGER);
        EXPECT_EQ(stamp.bytes.size(), 4u);
    }

    TEST_F(X11Clipboard, MultipleConvertsEachPairAndMarksTheFailedOnes)
    {
        // 1000 bytes fit in one piece, so the picture arrives whole in p2 with type image/png and
        // not as an INCR transfer.
        const auto data = payload(1000);
        auto serving = serve(data);
        X11Client client(display());
        const xcb_atom_t pairs_property = client.atom("TEST_PAIRS");
        const xcb_atom_t p1 = client.atom("TEST_P1"), p2 = client.atom("TEST_P2"),
                         p3 = client.atom("TEST_P3");
        const xcb_atom_t png = client.atom("image/png"), text = client.atom("text/plain");
        const xcb_atom_t timestamp = client.atom("TIMESTAMP");
        // The list is flat, a target followed by its property: items 0 and 1 are the first pair, 2
        // and 3 the second, 4 and 5 the third. The text/plain pair is the one that must fail.
        client.write_atoms(pairs_property, client.atom("ATOM_PAIR"), { timestamp, p1, png, p2, text, p3 });

        // The request as a whole succeeds although one pair cannot be converted; that failure
        // shows only in the list read back.
        ASSERT_EQ(client.request(client.atom("MULTIPLE"), pairs_property), pairs_property);
        const auto pairs = client.read(pairs_property, true);
        ASSERT_EQ(pairs.bytes.size(), 6u * 4);
        EXPECT_EQ(as_u32(pairs.bytes, 0), timestamp);
        EXPECT_EQ(as_u32(pairs.bytes, 2), png);
        // The failed pair has its target replaced by None, while its property in item 5 stays as
        // it was.
        EXPECT_EQ(as_u32(pairs.bytes, 4), uint32_t(XCB_NONE));
        EXPECT_EQ(as_u32(pairs.bytes, 5), p3);

        EXPECT_EQ(client.read(p1, true).type, XCB_ATOM_INTEGER);
        const auto picture = client.read(p2, true);
        EXPECT_EQ(picture.type, png);
        EXPECT_TRUE(picture.bytes == data);
        // Reading a property that does not exist yields type None, so this proves nothing was
        // written for the failed pair.
        EXPECT_EQ(client.read(p3, true).type, uint32_t(XCB_NONE));
    }

    TEST_F(X11Clipboard, ServesSeveralReadersAtOnce)
    {
        // 3145745 bytes: with a chunk of 262144 that is twelve full pieces and a last one of 17
        // bytes, so the transfers have time to overlap.
        const auto data = payload(3 * 1024 * 1024 + 17);
        auto serving = serve(data);
        constexpr int readers = 8;
        // Sized before the threads start, so each one writes to its own element without a lock and
        // the vector never reallocates. The results are read only after every join.
        std::vector<RunResult> results(readers);
        std::vector<std::thread> threads;
        for (int i = 0; i < readers; ++i)
            threads.emplace_back([&, i] { results[i] = xclip_out("image/png"); });
        for (auto& thread : threads)
            thread.join();
        for (const auto& result : results) {
            EXPECT_EQ(result.exit_code, 0) << result.err;
            EXPECT_TRUE(result.out == as_string(data)) << "got " << result.out.size() << " bytes";
        }
    }

    // A reader that goes away mid-INCR sends no more deletions, and the server hands its resource IDs
    // to the next client at once: the owner must not hold the dead transfer against the newcomer.
    TEST_F(X11Clipboard, ReaderThatDiesMidTransferIsFollowedByAWorkingOne)
    {
        const auto data = payload(2 * 1024 * 1024);
        auto serving = serve(data);
        {
            X11Client dying(display());
            const xcb_atom_t property = dying.atom("TEST_DYING");
            ASSERT_EQ(dying.request(dying.atom("image/png"), property), property);
            // The first answer to a large request is only a property of type INCR. Deleting it, as
            // this read does, is the signal for the owner to send the first piece.
            EXPECT_EQ(dying.read(property, true).type, dying.atom("INCR"));
            const auto piece = dying.next_piece(property, 10s);
            ASSERT_TRUE(piece);
            EXPECT_FALSE(piece->bytes.empty());
        } // disconnects: its window is destroyed mid-transfer
        // The second round shows that serving the newcomer left the owner able to serve again.
        for (int i = 0; i < 2; ++i) {
            const RunResult read = xclip_out("image/png");
            EXPECT_EQ(read.exit_code, 0) << read.err;
            EXPECT_TRUE(read.out == as_string(data)) << "got " << read.out.size() << " bytes";
        }
    }

    // A new request on a (window, property) whose transfer is still running starts over: the old
    // transfer's position must not leak into the new one.
    TEST_F(X11Clipboard, NewRequestOnABusyPropertyRestartsTheTransfer)
    {
        const auto data = payload(1024 * 1024 + 3);
        auto serving = serve(data);
        X11Client reader(display());
        const xcb_atom_t property = reader.atom("TEST_REUSED");
        const xcb_atom_t png = reader.atom("image/png"), incr = reader.atom("INCR");
        ASSERT_EQ(reader.request(png, property), property);
        ASSERT_EQ(reader.read(property, true).type, incr);
        // Reading the piece also deletes it, which lets the owner move on, so its position is past
        // the start when the second request arrives.
        ASSERT_TRUE(reader.next_piece(property, 10s)); // one piece in, then the reader asks again

        ASSERT_EQ(reader.request(png, property), property);
        ASSERT_EQ(reader.read(property, true).type, incr);
        std::vector<uint8_t> received;
        // An empty piece marks the end of an INCR transfer. Each call deletes what it read, and
        // without that deletion the owner would not send the next piece.
        for (;;) {
            const auto piece = reader.next_piece(property, 10s);
            ASSERT_TRUE(piece) << "the transfer stopped after " << received.size() << " bytes";
            if (piece->bytes.empty())
                break;
            received.insert(received.end(), piece->bytes.begin(), piece->bytes.end());
        }
        // A position carried over from the first transfer would show here as missing bytes at the
        // start.
        EXPECT_EQ(received.size(), data.size());
        EXPECT_TRUE(received == data);
    }

    // ICCCM: a transfer already running when the content is replaced is finished, then the owner ends.
    TEST_F(X11Clipboard, FinishesARunningTransferAfterBeingReplaced)
    {
        const auto data = payload(1024 * 1024 + 5);
        auto serving = serve(data);
        X11Client reader(display());
        const xcb_atom_t property = reader.atom("TEST_RUNNING");
        ASSERT_EQ(reader.request(reader.atom("image/png"), property), property);
        ASSERT_EQ(reader.read(property, true).type, reader.atom("INCR"));

        // Replaces the owner after the INCR announcement but before any data was read, so the
        // whole payload has to be delivered by an owner that has already lost the clipboard.
        X11Client(display()).take_clipboard();
        std::vector<uint8_t> received;
        for (;;) {
            const auto piece = reader.next_piece(property, 10s);
            ASSERT_TRUE(piece) << "the transfer stopped after " << received.size() << " bytes";
            if (piece->bytes.empty())
                break;
            // A wait of 0ms only polls. It comes after the check for the empty piece, so it runs
            // only while the end of the transfer has not yet been received.
            EXPECT_FALSE(serving->wait_finished(0ms)) << "ended with a transfer running";
            received.insert(received.end(), piece->bytes.begin(), piece->bytes.end());
        }
        EXPECT_TRUE(received == data);
        EXPECT_TRUE(serving->wait_finished(10s));
        // Being replaced is the normal way to end and must not be reported as an error.
        EXPECT_EQ(serving->error(), std::nullopt);
    }

    // A requestor whose window is gone before the owner answers leaves only BadWindow errors behind;
    // its transfer is dropped on them, not kept until the stall timeout.
    TEST_F(X11Clipboard, RequestorGoneBeforeTheAnswerIsForgottenOnBadWindow)
    {
        ServeOptions options;
        // Far longer than the 10 seconds waited at the end, so a transfer dropped by the stall
        // timeout cannot make this test pass.
        options.stall_timeout = 60s;
        const auto data = payload(1024 * 1024);
        auto serving = serve(data, options);
        X11Client client(display());
        client.request_and_vanish(client.atom("image/png"), client.atom("TEST_VANISHED"));
        // The owner has answered it once a later request is answered.
        EXPECT_TRUE(xclip_out("image/png").out == as_string(data));

        // A replaced owner stays until its running transfers are over, so ending in time shows
        // that none is left for the vanished window.
        X11Client(display()).take_clipboard();
        EXPECT_TRUE(serving->wait_finished(10s)) << "the transfer to the vanished window was kept";
    }

    // A reader that stops mid-transfer neither holds up the others nor keeps a replaced owner alive
    // beyond the stall timeout.
    TEST_F(X11Clipboard, StalledReaderIsDroppedAfterTheStallTimeout)
    {
        const auto data = payload(1024 * 1024);
        ServeOptions options;
        options.stall_timeout = 1500ms;
        auto serving = serve(data, options);
        X11Client stalled(display());
        const xcb_atom_t property = stalled.atom("TEST_STALLED");
        ASSERT_EQ(stalled.request(stalled.atom("image/png"), property), property);
        ASSERT_EQ(stalled.read(property, true).type, stalled.atom("INCR"));
        ASSERT_TRUE(stalled.next_piece(property, 10s)); // then it stops deleting the property

        // Runs while the first reader is stalled, which proves that one idle transfer does not
        // block another.
        const RunResult other = xclip_out("image/png");
        EXPECT_TRUE(other.out == as_string(data));

        X11Client(display()).take_clipboard();
        // The stalled reader has been idle since before the xclip read, so that read and these
        // 200ms together must stay within the 1500ms timeout.
        EXPECT_FALSE(serving->wait_finished(200ms)) << "dropped a transfer that had not stalled yet";
        EXPECT_TRUE(serving->wait_finished(10s));
    }

    TEST_F(X11Clipboard, ReplacementByXclipEndsTheOwnerAndFreesEverything)
    {
        // Both baselines are taken with Xvfb already running and before serve(), so they differ
        // later only by what the owner and the writer add.
        const size_t threads_before = thread_count();
        const size_t fds_before = open_fd_count();
        {
            auto serving = serve(payload(600 * 1024));
            // The owner runs on exactly one additional thread.
            EXPECT_EQ(thread_count(), threads_before + 1);
            // With -quiet xclip stays in the foreground, so the child lives as long as it holds
            // the clipboard; timeout bounds that to 20 seconds.
            Child writer({ "sh", "-c", "printf replaced | timeout 20 xclip -selection clipboard -i -quiet" },
                s_server->env());
            EXPECT_TRUE(serving->wait_finished(10s));
            EXPECT_EQ(serving->error(), std::nullopt);
            // Read while the writer is still alive: the old owner's exit must not have disturbed
            // the new content.
            EXPECT_EQ(xclip_out("UTF8_STRING").out, "replaced");
        }
        // The scope above has destroyed the writer and the serving thread by now, so anything
        // still counted here was left behind.
        EXPECT_EQ(thread_count(), threads_before);
        EXPECT_EQ(open_fd_count(), fds_before);
    }

    TEST_F(X11Clipboard, UnreachableWaylandFallsBackToX11)
    {
        // No socket exists at this path, so connecting to Wayland fails while the X11 display
        // stays valid. Detection and serving are checked separately, and serve() itself expects
        // X11.
        m_displays.wayland_socket = "/nonexistent/wayland-0";
        EXPECT_EQ(detect_backend(m_displays), Backend::X11);
        const auto data = payload(10);
        auto serving = serve(data);
        EXPECT_TRUE(xclip_out("image/png").out == as_string(data));
    }

    // Uses no fixture, so no Xvfb is started for it. The first row leaves every display at its
    // default, the second names servers that cannot be reached.
    TEST(NoDisplay, ServingFailsAtOnceAndDetectsNothing)
    {
        struct Case {
            const char* name;
            Displays displays;
        };
        for (const Case& row : { Case { "nothing set", {} },
                 Case { "dead servers", { "/nonexistent/wayland-0", ":65000", "" } } }) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(detect_backend(row.displays), Backend::None);
            // Counted after detect_backend, so the comparison below covers only the serving call.
            const size_t fds_before = open_fd_count();
            // Called directly on the test's thread: with no server to serve it has to return an
            // error, since a call that waited would hang the test.
            auto result = serve_png_until_replaced(payload(10), row.displays);
            // Fatal, because error() may be read only when the result holds no value.
            ASSERT_FALSE(result);
            EXPECT_FALSE(result.error().empty());
            EXPECT_EQ(open_fd_count(), fds_before);
        }
    }

} // namespace
} // namespace generator::clipboard::test
