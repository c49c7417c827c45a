/*
 * Checks that an installed sink gets each message with its stream, in call order, and that the
 * console stays silent until the sink is cleared with nulls. The callback appends to the vector
 * passed as context.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "core/msg.h"

namespace {

using pieces = std::vector<std::pair<int, std::string>>;

void collect(msg_stream stream, const char* text, size_t n, void* context) {
    static_cast<pieces*>(context)->emplace_back(int(stream), std::string(text, n));
}

}  // namespace

TEST(MessageSink, TakesEveryMessageInOrderWithItsStream) {
    pieces got;
    // Long enough to show that 3000 characters arrive as one message, not in pieces.
    std::string long_word(3000, 'w');
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    set_msg_sink(collect, &got);
    out("created [%dx%d] zero matrix.\n", 4, 3);
    err("Warning: %s\n", "x");
    // Set just before sys_error, whose expected text ends in the message for this errno.
    errno = ENOENT;
    sys_error("Could not open input file ");
    out("%s", long_word.c_str());
    // An empty text still counts as a message of its own.
    out("%s", "");
    flush_out();
    set_msg_sink(nullptr, nullptr);
    out("to the console\n");
    err("to the console too\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to the console\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to the console too\n");
    pieces want = {
        {MSG_OUT, "created [4x3] zero matrix.\n"},
        {MSG_ERR, "Warning: x\n"},
        {MSG_ERR, "Could not open input file : No such file or directory\n"},
        {MSG_OUT, long_word},
        {MSG_OUT, ""},
    };
    EXPECT_EQ(got, want);
}
