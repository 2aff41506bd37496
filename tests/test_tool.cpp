// The vormak command-line tool, run as a program: every command on good
// input, bad JSON, damaged blob images and bad usage, with whole outputs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "test_support.h"
#ifdef VORMAK_TOOL_PATH
#include "tool_launcher.h"
#endif

// Runs the command-line program as a child process and compares its exit status, standard output
// and standard error with expected texts. The constants hold one worked document as JSON, as a
// blob image and in printed forms, and two damaged images are derived from that image. The fixture
// gives a test a temporary directory, and its run method puts the input in a file there, spawns
// the program, waits and reads back the output. Tests about terminals pass a pseudo-terminal
// instead and may read its master end. Status 0 means success, 1 bad data or a mismatch, 2 bad
// usage.
extern char **environ;

#ifndef VORMAK_TOOL_VERSION
// The fallback has to be a string literal, because the version test joins it to the literals on
// both sides of it at compile time.
#define VORMAK_TOOL_VERSION ""
#endif

namespace {

// What one run left behind. The status is the exit code, or 128 plus the signal number when a
// signal ended the process, and out stays empty when standard output was a terminal.
struct Result {
    int status;
    std::string out;
    std::string err;
};

// Turns hex pairs separated by blanks into raw bytes. Runs of blanks count as one separator, so
// callers can indent nested fields, but adjacent literals need a blank at the join: "4c" followed
// directly by "02" would be read as the single number 4c02 and give one byte instead of two.
std::string bytes(const char *hex)
{
    std::string out;
    std::istringstream in(hex);
    for (std::string byte; in >> byte;)
        out.push_back(static_cast<char>(std::stoi(byte, nullptr, 16)));
    return out;
}

// {"a":"x","b":-5,"c":[1,2.5,0.1]} as blob_put_json builds it.
const std::string kJson = test_support::kWorkedExampleJson;
// A field starts with a type byte and a three-byte big-endian length that counts the header but
// not the padding to a multiple of four. The string "a" has length 6 (4 + 'a' + NUL) and takes 8
// bytes. The array takes 4 + 8 + 8 + 12 = 32 (0x20), the table 4 + 5 * 8 + 32 = 76 (0x4c), and the
// root 80 (0x50).
const std::string kImage = bytes("09 00 00 50  0a 00 00 4c"
                                 "  02 00 00 06 61 00 00 00  02 00 00 06 78 00 00 00"
                                 "  02 00 00 06 62 00 00 00  03 00 00 05 fb 00 00 00"
                                 "  02 00 00 06 63 00 00 00  09 00 00 20"
                                 "    03 00 00 05 01 00 00 00  07 00 00 08 40 20 00 00"
                                 "    08 00 00 0c 3f b9 99 99 99 99 99 9a");
// These constants are built from top to bottom at start-up, so one that is derived from another
// must stay below it. The newline added here is one of the three characters kDocument drops, along
// with the outer opening and closing brackets.
const std::string kCompact = std::string(test_support::kWorkedExampleCompact) + "\n";
const std::string kPretty = test_support::kWorkedExamplePretty;
// The document alone (what decode and get write for a root of one field):
// the default text, compact and as the library prints it indented (from
// depth 1), and the exact text, compact and indented from depth 0.
const std::string kDocument = kCompact.substr(1, kCompact.size() - 3) + "\n";
// The members sit two tabs deep and the closing brace one, because the document is printed as an
// element of the root array, while its opening brace starts the output without a tab.
const std::string kDocumentPretty = "{\n"
                                    "\t\t\"a\":\"x\",\n"
                                    "\t\t\"b\":-5,\n"
                                    "\t\t\"c\":[\n"
                                    "\t\t\t1,\n"
                                    "\t\t\t2.500000,\n"
                                    "\t\t\t1.000000e-01\n"
                                    "\t\t]\n"
                                    "\t}\n";
// The exact text differs from the default one in the fractions: 2.5 and 0.1 here, 2.500000 and
// 1.000000e-01 there.
const std::string kExact = "{\"a\":\"x\",\"b\":-5,\"c\":[1,2.5,0.1]}\n";
const std::string kExactPretty =
    "{\n\t\"a\":\"x\",\n\t\"b\":-5,\n\t\"c\":[\n\t\t1,\n\t\t2.5,\n\t\t0.1\n\t]\n}\n";

// The image cut short, and the image with the INT8 field's length made 9.
const std::string kTruncated = kImage.substr(0, 40);
// Index 35 is the last length byte of the INT8 header: 8 bytes of root and table headers and three
// 8-byte strings put that header at 32 to 35. The root still says 80 bytes and the image still
// holds 80, so the fault shows only when the fields inside are examined, not in the comparison of
// sizes.
const std::string kCorrupted = [] {
    std::string image = kImage;
    image[35] = 0x09;
    return image;
}();

// Gives a test its own directory and the means to run the program in it. Results are read from
// files that run truncates and reuses, so a test may call run as often as it likes, one call after
// another.
class ToolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
#ifndef VORMAK_TOOL_PATH
        // The skip returns from SetUp, and GoogleTest then leaves out the test body but still
        // calls TearDown, which finds dir_ empty.
        GTEST_SKIP() << "built without the tool";
#endif
        // mkdtemp overwrites the six X characters in place, so it needs a writable string. dir_ is
        // set only after it succeeds.
        std::string pattern = ::testing::TempDir() + "vormak-tool-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern + "/";
    }
    void TearDown() override
    {
        // An empty dir_ means that no directory was made, so there is nothing to remove.
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }

    // Writes content to a file in the test's directory, replacing one of the same name, and
    // returns its path. The temporary stream is destroyed at the end of its statement, which
    // flushes and closes the file before the program can open it. Binary mode keeps NUL and
    // newline bytes as they are. The names stdin, stdout and stderr belong to run.
    std::string file(const std::string &name, const std::string &content)
    {
        const std::string path = dir_ + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Runs the tool with `args`, `input` on its standard input. With a
    // terminal, standard output is that terminal and `out` stays empty.
    Result run(std::vector<std::string> args, const std::string &input = "", int terminal = -1)
    {
#ifdef VORMAK_TOOL_PATH
        // Files rather than pipes carry all three streams. The parent can then simply wait for the
        // child: neither side can block on a full pipe, even with inputs of ten million bytes.
        const std::string in = file("stdin", input);
        const std::string out = dir_ + "stdout";
        const std::string err = dir_ + "stderr";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        // The actions are carried out in the child, in the order they were added. The terminal is
        // duplicated onto descriptor 1, so the caller's own descriptor stays open for later runs.
        if (terminal >= 0)
            posix_spawn_file_actions_adddup2(&actions, terminal, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0600);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // The program's path goes in front of the arguments and the launcher's words in front of
        // that, giving launcher, program, arguments. With an empty launcher the program itself is
        // argv[0].
        args.insert(args.begin(), VORMAK_TOOL_PATH);
        const std::vector<std::string> launcher = {VORMAK_TOOL_LAUNCHER};
        args.insert(args.begin(), launcher.begin(), launcher.end());
        // argv holds pointers into the strings of args, so all insertions must be done before this
        // point: a later one could move the strings and leave the pointers dangling. posix_spawn
        // also needs the null pointer that ends the list.
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        // posix_spawn does not search PATH, so argv[0] must be a usable path. It returns an error
        // number instead of setting errno, hence the comparison with 0.
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // A fatal ASSERT would not compile here, since it returns without a value and run returns
        // a Result.
        EXPECT_EQ(spawned, 0);
        int status = 0;
        waitpid(pid, &status, 0);
        // Adding 128 keeps a crash apart from the program's own codes 0, 1 and 2: an abort, signal
        // 6, is reported as 134.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                terminal >= 0 ? std::string() : test_support::read_file(out),
                test_support::read_file(err)};
#else
        (void)args;
        (void)input;
        (void)terminal;
        return {};
#endif
    }

    // Ends with a slash, so that a file name can be appended directly, and stays empty until SetUp
    // has made the directory.
    std::string dir_;
};

// Uses non-fatal checks, so that a wrong status still shows the output and error text that explain
// it. Failures are located in this function, which is why loops over rows add a trace naming the
// row.
void expect_result(const Result &r, int status, const std::string &out, const std::string &err)
{
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, err);
}

// ---- Good input -------------------------------------------------------------

TEST_F(ToolTest, EncodeWritesTheBlobImageOfTheDocument)
{
    const std::string json = file("doc.json", kJson);
    // A file name, "-" and no operand at all must give the same bytes; the last two read standard
    // input.
    expect_result(run({"encode", json}), 0, kImage, "");
    expect_result(run({"encode", "-"}, kJson), 0, kImage, "");
    expect_result(run({"encode"}, kJson), 0, kImage, "");
    // The root covers 24 bytes (0x18): its own header of 4 and a table of 20 (0x14), which is a
    // header of 4, the key "k" padded to 8 and the integer 1 padded to 8.
    const std::string k1 = bytes("09 00 00 18 0a 00 00 14 02 00 00 06 6b 00 00 00 "
                                 "03 00 00 05 01 00 00 00");
    expect_result(run({"encode"}, "{\"k\":1}"), 0, k1, "");
}

TEST_F(ToolTest, EncodeRefusesToWriteToATerminalUnlessForced)
{
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal. The master
    // must be granted and unlocked before its other end can be opened. A system that offers no
    // pseudo-terminal skips the test instead of failing it.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        GTEST_SKIP() << "no pseudo-terminal";
    // The terminal's own end, opened without its path.
    const int terminal = ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY);
    if (terminal < 0) {
        close(master);
        GTEST_SKIP() << "no pseudo-terminal peer";
    }
    // The refusal counts as bad usage, status 2, not as bad data.
    expect_result(run({"encode"}, "[1]", terminal), 2, "",
                  "vormak: not writing a blob image to a terminal; redirect standard output, "
                  "or use --force\n");
    const Result forced = run({"encode", "--force"}, "[1]", terminal);
    EXPECT_EQ(forced.status, 0);
    EXPECT_EQ(forced.err, "");
    // What reached the terminal: the image (the terminal may translate bytes, so
    // only its length is compared).
    char seen[64];
    // The program has already ended, so its output is waiting and this blocking read need not wait
    // for more. [1] encodes to 16 bytes: root header 4, array header 4, integer 8. Translation by
    // the terminal can add bytes, so the check below asks for at least that many.
    const ssize_t n = read(master, seen, sizeof seen);
    EXPECT_GE(n, 16);
    // Decoding to a terminal is fine.
    expect_result(run({"decode"}, kImage, terminal), 0, "", "");
    close(terminal);
    close(master);
}

// A pseudo-terminal in raw mode (bytes pass untranslated): the terminal's
// end for the tool, and the master end to read what reached it.
struct RawTerminal {
    int master = -1;
    int terminal = -1;
    // A constructor has no result to return, so failing to open either end leaves terminal
    // negative, and a test must check that before it uses the object.
    RawTerminal()
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        terminal = ioctl(master, TIOCGPTPEER, O_RDWR | O_NOCTTY);
        termios mode;
        if (terminal < 0 || tcgetattr(terminal, &mode) != 0)
            return;
        // Raw mode switches off output processing. Without it a newline would reach the master as
        // carriage return and newline, and the comparison with the expected dump would fail.
        cfmakeraw(&mode);
        tcsetattr(terminal, TCSANOW, &mode);
        // Lets seen() stop once the waiting bytes are read. While the terminal end is open, a
        // blocking read on a drained master would wait forever.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    // The object owns both descriptors and closes those that were opened, including the master
    // alone when the setup stopped halfway.
    ~RawTerminal()
    {
        if (terminal >= 0)
            close(terminal);
        if (master >= 0)
            close(master);
    }
    // Everything written to the terminal so far.
    std::string seen() const
    {
        // Reading takes the bytes out of the master, so a second call returns only what was
        // written after the first. The loop ends when a read yields no bytes or fails because
        // nothing is waiting.
        std::string all;
        char chunk[4096];
        for (ssize_t n; (n = read(master, chunk, sizeof chunk)) > 0;)
            all.append(chunk, static_cast<size_t>(n));
        return all;
    }
};

TEST_F(ToolTest, DumpWritesControlBytesVisiblyOnATerminalOnly)
{
    // [STRING "\x1b[2J\x7f\x11\x1f~"]: an escape sequence from a foreign image.
    const std::string image = bytes("09 00 00 14  02 00 00 0d 1b 5b 32 4a 7f 11 1f 7e 00 00 00 00");
    // The field's length 13 (0x0d) is 4 of header, 8 characters and a NUL, padded to 16. The dump
    // shows ten bytes to a line, so it breaks after 7f 11. Marks such as @1b stand where the
    // output differs between a file and a terminal.
    const std::string fields =
        "=========== blob ===========\n"
        "size: 20, memory: 20\n"
        "09 00 00 14 02 00 00 0d \n"
        "[ field (0200000d) type=BLOB_FIELD_STRING offset=4 full padded len: 16, "
        "header+data: 13, data len: 9 ]\n"
        "\t 02(.) 00(.) 00(.) 0d(.) 1b(@1b) 5b([) 32(2) 4a(J) 7f(@7f) 11(@11)\n"
        "\t 1f(@1f) 7e(~) 00(.) 00(.) 00(.) 00(.)\n"
        "============================\n";
    // The library's bytes in a pipe, caret notation on a terminal.
    std::string piped = fields, shown = fields;
    // Each mark occurs once and is three characters long, so replacing the first match of length 3
    // is enough. The caret form is the byte with bit 0x40 flipped: 0x1b gives '[' (0x5b), 0x11
    // gives 'Q' (0x51) and 0x7f gives '?' (0x3f).
    for (const auto &[code, raw, caret] : {std::tuple{"@1b", "\x1b", "^["},
                                           {"@7f", "\x7f", "^?"},
                                           {"@11", "\x11", "^Q"},
                                           {"@1f", "\x1f", "^_"}}) {
        piped.replace(piped.find(code), 3, raw);
        shown.replace(shown.find(code), 3, caret);
    }
    expect_result(run({"dump"}, image), 0, piped, "");
    RawTerminal tty;
    if (tty.terminal < 0)
        GTEST_SKIP() << "no pseudo-terminal";
    // Nothing reads the master until the program has ended, so its output must fit in the
    // terminal's buffer or the run would never finish. This dump is a few hundred bytes.
    expect_result(run({"dump"}, image, tty.terminal), 0, "", "");
    EXPECT_EQ(tty.seen(), shown);
}

TEST_F(ToolTest, EncodeReadsTextsBeyondTheFileLimitOfTheLibrary)
{
    // One string of 1.5 million bytes: above blob_put_json_from_file's limit.
    const std::string letters(1500000, 'x');
    const Result encoded = run({"encode", file("big.json", "[\"" + letters + "\"]")});
    // Fatal, because the decoding below takes this output as its input.
    ASSERT_EQ(encoded.status, 0);
    EXPECT_EQ(encoded.err, "");
    expect_result(run({"decode"}, encoded.out), 0, "[\"" + letters + "\"]\n", "");
}

TEST_F(ToolTest, DecodeWritesTheDocumentsExactTextCompactOrIndented)
{
    const std::string image = file("doc.blob", kImage);
    expect_result(run({"decode", image}), 0, kExact, "");
    expect_result(run({"decode"}, kImage), 0, kExact, "");
    expect_result(run({"decode", "--pretty", image}), 0, kExactPretty, "");
    expect_result(run({"decode", "--pretty", "-"}, kImage), 0, kExactPretty, "");
}

TEST_F(ToolTest, DecodeWritesTheDefaultTextOnRequest)
{
    const std::string image = file("doc.blob", kImage);
    expect_result(run({"decode", "--default-text", image}), 0, kDocument, "");
    expect_result(run({"decode", "--default-text"}, kImage), 0, kDocument, "");
    // The default text is indented from depth 1 and the exact text from depth 0, so the two
    // indented forms differ in their tabs as well as in their numbers.
    expect_result(run({"decode", "--pretty", "--default-text", image}), 0, kDocumentPretty, "");
    expect_result(run({"decode", "--default-text", "--pretty", "-"}, kImage), 0, kDocumentPretty,
                  "");
}

TEST_F(ToolTest, DecodeWritesBinaryDataAsBase64AndReplacesBytesThatAreNotUtf8)
{
    // [BINARY "hi", STRING "a\xff"]
    const std::string image =
        bytes("09 00 00 14  01 00 00 06 68 69 00 00  02 00 00 07 61 ff 00 00");
    // Binary data has no terminator, so "hi" has length 6 where the two-byte string has 7. The
    // byte 0xff cannot occur in UTF-8 and comes out as U+FFFD, the bytes EF BF BD.
    expect_result(run({"decode"}, image), 0, "[\"aGk=\",\"a\xEF\xBF\xBD\"]\n", "");
    expect_result(run({"get", "0"}, image), 0, "\"aGk=\"\n", "");
    // When the requested value is itself the binary field, the message repeats the path as it was
    // typed, "0" and not "/0".
    expect_result(run({"get", "--default-text", "0"}, image), 1, "",
                  "vormak: <stdin>: the value at \"0\" is binary data, with no JSON form\n");
}

// The default text has no form for binary data: a document or value that
// holds any is refused, naming the first binary field by its pointer from
// the document, whatever the layout.
TEST_F(ToolTest, DefaultTextRefusesBinaryDataAnywhereInTheValue)
{
    // [BINARY "hi", STRING "a\xff"]
    const std::string list = bytes("09 00 00 14  01 00 00 06 68 69 00 00  02 00 00 07 61 ff 00 00");
    // {"n": 1, "a/b": {"k": [2, BINARY ""]}}
    const std::string nested = bytes("09 00 00 3c  0a 00 00 38"
                                     "  02 00 00 06 6e 00 00 00  03 00 00 05 01 00 00 00"
                                     "  02 00 00 08 61 2f 62 00  0a 00 00 1c"
                                     "    02 00 00 06 6b 00 00 00  09 00 00 10"
                                     "      03 00 00 05 02 00 00 00  01 00 00 04");
    // BINARY "x" as the document itself.
    const std::string alone = bytes("09 00 00 0c  01 00 00 05 78 00 00 00");
    // Builds the expected refusal. The pointer is written with its escapes, so the key "a/b"
    // appears as a~1b, and /a~1b/k/1 names the second element under "k". That element is a bare
    // header with no data: an empty binary field is refused too.
    const auto refused = [](const char *pointer) {
        return "vormak: <stdin>: the value at \"" + std::string(pointer) +
               "\" is binary data, with no JSON form\n";
    };
    // The first round gives --default-text twice, which must act like giving it once and leaves
    // the layout compact. The second round asks for the indented layout.
    for (const char *pretty : {"--default-text", "--pretty"}) {
        SCOPED_TRACE(pretty);
        // Standard output must stay empty. In the nested image the member "n" comes before the
        // binary field, so the whole value has to be examined before anything is written.
        expect_result(run({"decode", "--default-text", pretty}, list), 1, "", refused("/0"));
        expect_result(run({"decode", "--default-text", pretty}, nested), 1, "",
                      refused("/a~1b/k/1"));
        // The root's only field is the document itself. It has no pointer, so the message names no
        // place.
        expect_result(run({"decode", "--default-text", pretty}, alone), 1, "",
                      "vormak: <stdin>: the value is binary data, with no JSON form\n");
    }
    // The empty path selects the whole document, and the pointer in the message starts at the
    // document even when a deeper value was asked for, as in the two calls below.
    expect_result(run({"get", "--default-text", ""}, list), 1, "", refused("/0"));
    expect_result(run({"get", "--default-text", "/a~1b"}, nested), 1, "", refused("/a~1b/k/1"));
    expect_result(run({"get", "--default-text", "/a~1b/k"}, nested), 1, "", refused("/a~1b/k/1"));
    // What holds none is written as before; the exact text writes base64.
    expect_result(run({"get", "--default-text", "n"}, nested), 0, "1\n", "");
    // The writer escapes the slash in the key as \/, and empty binary data becomes an empty base64
    // string.
    expect_result(run({"decode"}, nested), 0, "{\"n\":1,\"a\\/b\":{\"k\":[2,\"\"]}}\n", "");
}

TEST_F(ToolTest, DecodeWritesARootOfSeveralFieldsOrNoneAsTheArrayItIs)
{
    // 7 and "k" side by side; then an empty root.
    const std::string two = bytes("09 00 00 14 03 00 00 05 07 00 00 00 02 00 00 06 6b 00 00 00");
    // A root with exactly one field stands for that field, and with two fields it is printed as an
    // array. The length 20 (0x14) is 4 + 8 + 8. An empty root is a lone header of length 4.
    expect_result(run({"decode"}, two), 0, "[7,\"k\"]\n", "");
    expect_result(run({"decode"}, bytes("09 00 00 04")), 0, "[]\n", "");
    // A scalar document comes back as itself.
    const Result one = run({"encode"}, "7");
    ASSERT_EQ(one.status, 0);
    expect_result(run({"decode"}, one.out), 0, "7\n", "");
}

TEST_F(ToolTest, EncodeThenDecodeGivesBackTheValue)
{
    const Result encoded = run({"encode"}, kJson);
    ASSERT_EQ(encoded.status, 0);
    expect_result(run({"decode"}, encoded.out), 0, kExact, "");
}

TEST_F(ToolTest, DumpWritesTheDebugDumpOfTheImage)
{
    struct Row {
        const char *name;
        std::string image;
        const char *dump;
    };
    // Offsets count from the start of the enclosing field. The table is at 4 in the root, and
    // inside it the key is again at 4 and the number at 12. A nested field is indented by one more
    // tab, and a table prints no bytes of its own, just its fields. 300 is stored big-endian as 01
    // 2c.
    const Row rows[] = {
        {"string ab and integer 5",
         bytes("09 00 00 14 02 00 00 07 61 62 00 00 03 00 00 05 05 00 00 00"),
         "=========== blob ===========\n"
         "size: 20, memory: 20\n"
         "09 00 00 14 02 00 00 07 \n"
         "[ field (02000007) type=BLOB_FIELD_STRING offset=4 full padded len: 8, "
         "header+data: 7, data len: 3 ]\n"
         "\t 02(.) 00(.) 00(.) 07(.) 61(a) 62(b) 00(.) 00(.)\n"
         "[ field (03000005) type=BLOB_FIELD_INT8 offset=12 full padded len: 8, "
         "header+data: 5, data len: 1 ]\n"
         "\t 03(.) 00(.) 00(.) 05(.) 05(.) 00(.) 00(.) 00(.)\n"
         "============================\n"},
        {"table k: 300",
         bytes("09 00 00 18 0a 00 00 14 02 00 00 06 6b 00 00 00 04 00 00 06 01 2c 00 00"),
         "=========== blob ===========\n"
         "size: 24, memory: 24\n"
         "09 00 00 18 0a 00 00 14 \n"
         "[ field (0a000014) type=BLOB_FIELD_TABLE offset=4 full padded len: 20, "
         "header+data: 20, data len: 16 ]\n"
         "\t[ field (02000006) type=BLOB_FIELD_STRING offset=4 full padded len: 8, "
         "header+data: 6, data len: 2 ]\n"
         "\t 02(.) 00(.) 00(.) 06(.) 6b(k) 00(.) 00(.) 00(.)\n"
         "\t[ field (04000006) type=BLOB_FIELD_INT16 offset=12 full padded len: 8, "
         "header+data: 6, data len: 2 ]\n"
         "\t 04(.) 00(.) 00(.) 06(.) 01(.) 2c(,) 00(.) 00(.)\n"
         "============================\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        expect_result(run({"dump", file("dump.blob", row.image)}), 0, row.dump, "");
        expect_result(run({"dump"}, row.image), 0, row.dump, "");
    }
}

TEST_F(ToolTest, CheckTellsInOneLineWhetherTheSignatureMatches)
{
    struct Row {
        const char *signature;
        int status;
        const char *line;
    };
    // A mismatch is an answer, not an error: the line goes to standard output and only the status
    // becomes 1. The long signature has a letter per field, keys included: a, x, b are s, -5 is i,
    // c is s, and the array holds i, f, f. The f matches both the 4-byte 2.5 and the 8-byte 0.1.
    // The table's own closing mark may be left out.
    const Row rows[] = {
        {"t", 0, "signature \"t\" matches\n"},
        {"{sssis[iff]", 0, "signature \"{sssis[iff]\" matches\n"},
        {"{s]", 1, "signature \"{s]\" does not match\n"},
        {"a", 1, "signature \"a\" does not match\n"},
    };
    const std::string image = file("doc.blob", kImage);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.signature);
        expect_result(run({"check", row.signature, image}), row.status, row.line, "");
        expect_result(run({"check", row.signature}, kImage), row.status, row.line, "");
    }
}

TEST_F(ToolTest, GetWritesTheValueAtAPathOfJsonOrBlobInput)
{
    struct Row {
        const char *path;
        bool blob_input;
        const char *value;
    };
    // No option says which kind of input is given; get must tell from the bytes. A path is either
    // names and indexes joined by dots or, with a leading slash, a JSON Pointer, and the empty
    // path is the whole document.
    const Row rows[] = {
        {"", false, "{\"a\":\"x\",\"b\":-5,\"c\":[1,2.5,0.1]}\n"},
        {"a", false, "\"x\"\n"},
        {"b", false, "-5\n"},
        {"c", false, "[1,2.5,0.1]\n"},
        {"c.0", false, "1\n"},
        {"c.2", false, "0.1\n"},
        {"", true, kExact.c_str()},
        {"c.1", true, "2.5\n"},
        {"a", true, "\"x\"\n"},
        {"/a", false, "\"x\"\n"},
        {"/c/2", false, "0.1\n"},
        {"/a", true, "\"x\"\n"},
        {"/c/1", true, "2.5\n"},
    };
    const std::string json = file("doc.json", kJson);
    const std::string image = file("doc.blob", kImage);
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.path) + (row.blob_input ? " in the blob" : " in the JSON"));
        // Both ways of supplying the input are tried for a row, by file name and on standard
        // input.
        expect_result(run({"get", row.path, row.blob_input ? image : json}), 0, row.value, "");
        expect_result(run({"get", row.path}, row.blob_input ? kImage : kJson), 0, row.value, "");
    }
    // The default text on request.
    const Row default_rows[] = {
        {"", false, "{\"a\":\"x\",\"b\":-5,\"c\":[1,2.500000,1.000000e-01]}\n"},
        {"c.2", false, "1.000000e-01\n"},
        {"", true, kDocument.c_str()},
        {"c.1", true, "2.500000\n"},
    };
    for (const Row &row : default_rows) {
        SCOPED_TRACE(std::string(row.path) + (row.blob_input ? " in the blob" : " in the JSON"));
        expect_result(run({"get", "--default-text", row.path, row.blob_input ? image : json}), 0,
                      row.value, "");
    }
}

TEST_F(ToolTest, GetNamesKeysWithSlashesTildesAndDotsInBothForms)
{
    const std::string json = R"({"a/b":1,"m~n":2,"x.y":3,"":{"":4}})";
    const struct {
        const char *path;
        const char *value;
    } rows[] = {
        {"a/b", "1\n"},  {"/a~1b", "1\n"},    {"m~n", "2\n"}, {"/m~0n", "2\n"},
        {"/x.y", "3\n"}, {"/", "{\"\":4}\n"}, {"//", "4\n"},  {".", "4\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        expect_result(run({"get", "--", row.path}, json), 0, row.value, "");
    }
}

TEST_F(ToolTest, GetAddressesARootOfSeveralFieldsAsTheArrayItIs)
{
    const std::string two = bytes("09 00 00 14 03 00 00 05 07 00 00 00 02 00 00 06 6b 00 00 00");
    // With two fields in the root, the first step of the path picks one of them directly. A root
    // of one field is not a step of its own.
    expect_result(run({"get", "1"}, two), 0, "\"k\"\n", "");
    expect_result(run({"get", "/0"}, two), 0, "7\n", "");
}

// Input that begins with a tab is taken for an image only if it also holds a NUL byte, and this
// text holds none. The value true is written back as the integer 1.
TEST_F(ToolTest, GetTakesTabLedTextWithoutNulBytesAsJson)
{
    // A tab is the root header's type byte, and JSON whitespace.
    expect_result(run({"get", "a"}, "\t{\"a\":[true]}\n"), 0, "[1]\n", "");
}

TEST_F(ToolTest, GetReportsWhyThereIsNoValueAtAPath)
{
    struct Row {
        const char *path;
        const char *why;
    };
    // Messages quote the place in the form the path used, "c" or "/c". A trailing dot adds an
    // empty step, so "c.0." tries to go inside a number. Leading zeros and signs do not make an
    // index. The twenty-digit index exceeds 64 bits but must still be reported as past the end,
    // with its digits intact.
    const Row rows[] = {
        {"d", "no key \"d\" in the table at the top level"},
        {"c.3", "index 3 is past the end of the 3-element array at \"c\""},
        {"c.x", "\"x\" is not an index of the array at \"c\""},
        {"c.-1", "\"-1\" is not an index of the array at \"c\""},
        {"a.0", "the value at \"a\" is not a table or an array"},
        {"c.0.", "the value at \"c.0\" is not a table or an array"},
        {"c.01", "\"01\" is not an index of the array at \"c\""},
        {"c.99999999999999999999",
         "index 99999999999999999999 is past the end of the 3-element array at \"c\""},
        {"/d", "no key \"d\" in the table at the top level"},
        {"/c/3", "index 3 is past the end of the 3-element array at \"/c\""},
        {"/c/-", "\"-\" is not an index of the array at \"/c\""},
        {"/a/0", "the value at \"/a\" is not a table or an array"},
        {"/c/~2", "\"~2\" is not a reference token ('~' must be followed by 0 or 1)"},
        {"/a~", "\"a~\" is not a reference token ('~' must be followed by 0 or 1)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.path);
        expect_result(run({"get", "--", row.path}, kJson), 1, "",
                      std::string("vormak: <stdin>: no value at \"") + row.path + "\": " + row.why +
                          "\n");
    }
}

TEST_F(ToolTest, HelpAndVersionGoToStandardOutput)
{
    const struct {
        std::vector<std::string> args;
        const char *first_line;
    } rows[] = {
        {{"--help"}, "usage: vormak encode [--force] [FILE]\n"},
        {{"encode", "--help"}, "usage: vormak encode [--force] [FILE]\n"},
        {{"decode", "--help"}, "usage: vormak decode [--pretty] [--default-text] [FILE]\n"},
        {{"dump", "-h"}, "usage: vormak dump [FILE]\n"},
        {{"check", "--help"}, "usage: vormak check SIGNATURE [FILE]\n"},
        {{"get", "--help", "x"}, "usage: vormak get [--default-text] PATH [FILE]\n"},
    };
    // Help is answered before operands are checked: check lacks its signature here and get has an
    // extra word after the option.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.args[0] + " " + (row.args.size() > 1 ? row.args[1] : ""));
        const Result r = run(row.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // Only the first line is fixed. If the output had no newline, find would return npos,
        // adding 1 would wrap to 0, and the empty string would fail the comparison.
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), row.first_line);
    }
    expect_result(run({"--version"}), 0, "vormak " VORMAK_TOOL_VERSION "\n", "");
}

// ---- Bad data -----------------------------------------------------------------

TEST_F(ToolTest, BadJsonIsReportedWithLineAndColumn)
{
    struct Row {
        const char *name;
        std::string text;
        const char *where_and_message;
    };
    // Lines and columns count from 1: in the second line of the first text the 2 stands in column
    // 6. The place can be just before the offending character, as in "[1,]", where column 3 is the
    // comma. Texts with a NUL byte are given an explicit length, since a plain literal would end
    // at the NUL.
    const Row rows[] = {
        {"missing colon", "{\"a\":1,\n \"b\" 2}", "2:6: No ':' found when decoding object value"},
        {"comma before the bracket", "[1,]",
         "1:3: Unexpected character found when decoding array value (1)"},
        {"missing comma", "[1 2]", "1:4: Unexpected character found when decoding array value (2)"},
        {"bad literal", "\n\n  tru", "3:2: Unexpected character found when decoding 'true'"},
        {"NUL byte after the value", std::string("[1]\0x", 5), "1:4: NUL byte in JSON text"},
        {"NUL byte on the second line", std::string("[1,\n2]\0", 7), "2:3: NUL byte in JSON text"},
        {"NUL byte inside the value", std::string("[1,\0 2]", 7), "1:3: Expected object or value"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = file("bad.json", row.text);
        const std::string err = "vormak: " + path + ":" + row.where_and_message + "\n";
        expect_result(run({"encode", path}), 1, "", err);
        // The text is parsed before the path is looked up, so get reports the same error as
        // encode.
        expect_result(run({"get", "a", path}), 1, "", err);
        expect_result(run({"encode"}, row.text), 1, "",
                      "vormak: <stdin>:" + std::string(row.where_and_message) + "\n");
    }
}

TEST_F(ToolTest, DamagedBlobImagesAreRefused)
{
    struct Row {
        const char *name;
        std::string image;
        const char *why;
        bool read_by_get;  // get takes only input that begins with 0x09 as a blob image
    };
    // The type code leaves out the top bit of the first byte: 0x8a gives 10. That image is not
    // tried with get, which would read it as JSON because it does not begin with 0x09.
    const Row rows[] = {
        {"truncated", kTruncated, "truncated: the root field covers 80 bytes, the input holds 40",
         true},
        {"corrupted", kCorrupted, "its fields are not well-formed", true},
        {"followed by more bytes", kImage + std::string(4, '\0'), "4 bytes follow the root field",
         true},
        {"shorter than a header", bytes("09 00"), "2 bytes, fewer than a field header", true},
        {"root not an array", bytes("8a 00 00 04"), "the root field is not an array (type code 10)",
         false},
    };
    const std::vector<std::vector<std::string>> commands = {
        {"decode"}, {"decode", "--pretty"}, {"dump"}, {"check", "t"}, {"get", "0"}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = file("bad.blob", row.image);
        // The arguments are copied for each round, because the file's path is appended after the
        // run on standard input.
        for (std::vector<std::string> args : commands) {
            SCOPED_TRACE(args[0]);
            if (args[0] == "get" && !row.read_by_get)
                continue;
            const std::string why = std::string(": not a valid blob image: ") + row.why + "\n";
            expect_result(run(args, row.image), 1, "", "vormak: <stdin>" + why);
            args.push_back(path);
            expect_result(run(args), 1, "", "vormak: " + path + why);
        }
    }
}

TEST_F(ToolTest, JsonTextGivenForABlobImageIsNamedAsSuch)
{
    struct Row {
        const char *name;
        std::string text;
        const char *why;
    };
    // The type codes are simply the first characters: '{' is 123, a space 32, '-' 45 and 't' 116.
    // In the last row the tab is a valid root type and "[1]" is read as the length 0x5b315d, which
    // is 5976413 and rounds up to 5976416 with the padding.
    const Row rows[] = {
        {"object", "{\"a\":1}", "the root field is not an array (type code 123)"},
        {"array after blanks", " \n[1]", "the root field is not an array (type code 32)"},
        {"number", "-125", "the root field is not an array (type code 45)"},
        {"literal", "true", "the root field is not an array (type code 116)"},
        {"tab-led with a NUL", std::string("\t[1]\0", 5),
         "truncated: the root field covers 5976416 bytes, the input holds 5"},
    };
    const std::string hint = "; it looks like JSON text: use vormak encode\n";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        for (std::vector<std::string> args :
             std::vector<std::vector<std::string>>{{"decode"}, {"dump"}, {"check", "i"}}) {
            SCOPED_TRACE(args[0]);
            expect_result(run(args, row.text), 1, "",
                          std::string("vormak: <stdin>: not a valid blob image: ") + row.why +
                              hint);
        }
    }
    // get reads JSON text as JSON; only a NUL byte makes it take the input as an image.
    expect_result(run({"get", "0"}, std::string("\t[1]\0", 5)), 1, "",
                  std::string("vormak: <stdin>: not a valid blob image: ") + rows[4].why + hint);
    // No hint for bytes that are not JSON-like.
    expect_result(
        run({"decode"}, bytes("8a 00 00 04")), 1, "",
        "vormak: <stdin>: not a valid blob image: the root field is not an array (type code 10)\n");
}

TEST_F(ToolTest, UnreadableOrOversizedInputIsBadData)
{
    const std::string missing = dir_ + "missing.json";
    expect_result(run({"encode", missing}), 1, "",
                  "vormak: " + missing + ": cannot open: No such file or directory\n");
    // A directory can be opened for reading but not read, so this fails one step later than the
    // missing file and with a different message.
    expect_result(run({"decode", dir_}), 1, "",
                  "vormak: " + dir_ + ": cannot read: Is a directory\n");
    // One byte over the limit. The size is what must be reported, not that zero bytes make no
    // image.
    expect_result(run({"decode"}, std::string(10000001, '\0')), 1, "",
                  "vormak: <stdin>: input larger than 10000000 bytes\n");
}

TEST_F(ToolTest, ADocumentPastTheBlobSizeLimitIsPlacedAtTheValueThatDidNotFit)
{
    const std::string path =
        file("huge.json", "[1,\n \"" + std::string(BLOB_MAX_SIZE, 'x') + "\"]");
    expect_result(run({"encode", path}), 1, "",
                  "vormak: " + path +
                      ":2:2: the blob would reach its size limit of 10000000 bytes\n");
}

TEST_F(ToolTest, EmptyInputIsRefused)
{
    const std::string empty = file("empty", "");
    const std::vector<std::vector<std::string>> commands = {
        {"encode"}, {"decode"}, {"dump"}, {"check", "t"}, {"get", "0"}};
    for (std::vector<std::string> args : commands) {
        SCOPED_TRACE(args[0]);
        // Emptiness has its own message and comes before any look at the signature, the path or
        // the field header.
        expect_result(run(args, ""), 1, "", "vormak: <stdin>: empty input\n");
        args.push_back(empty);
        expect_result(run(args), 1, "", "vormak: " + empty + ": empty input\n");
    }
}

// ---- Usage ------------------------------------------------------------------------

TEST_F(ToolTest, OptionsMayFollowTheOperandsAndDoubleDashEndsThem)
{
    const std::string image = file("doc.blob", kImage);
    expect_result(run({"decode", image, "--pretty"}), 0, kExactPretty, "");
    expect_result(run({"decode", "--pretty", image, "--default-text"}), 0, kDocumentPretty, "");
    expect_result(run({"get", "b", image, "--default-text"}), 0, "-5\n", "");
    expect_result(run({"get", "c.1", "--default-text", "-"}, kImage), 0, "2.500000\n", "");
    expect_result(run({"encode", "-", "--force"}, kJson), 0, kImage, "");
    // After "--" everything is an operand: here a signature starting with '-'.
    expect_result(run({"check", "--", "-i", image}), 0, "signature \"-i\" matches\n", "");
    // After "--" a lone "-" still means standard input; only options lose their meaning.
    expect_result(run({"check", "t", "--", "-"}, kImage), 0, "signature \"t\" matches\n", "");
    // Here --pretty is a file name, so the result is a missing file with status 1, not a usage
    // error with status 2. The test relies on no such file in the working directory.
    expect_result(run({"decode", "--", "--pretty"}), 1, "",
                  "vormak: --pretty: cannot open: No such file or directory\n");
    expect_result(run({"check", "-i", image}), 2, "",
                  "vormak: unknown option '-i'\nusage: vormak check SIGNATURE [FILE]\n"
                  "Try 'vormak check --help'.\n");
    expect_result(run({"decode", image, "--pretty", image}), 2, "",
                  "vormak: too many arguments\nusage: vormak decode [--pretty] [--default-text] "
                  "[FILE]\nTry 'vormak decode --help'.\n");
}

TEST_F(ToolTest, BadUsageExitsWithTwoAndPrintsTheUsage)
{
    const std::string all = "usage: vormak encode [--force] [FILE]\n"
                            "       vormak decode [--pretty] [--default-text] [FILE]\n"
                            "       vormak dump [FILE]\n"
                            "       vormak check SIGNATURE [FILE]\n"
                            "       vormak get [--default-text] PATH [FILE]\n"
                            "       vormak --help | --version\n";
    // Without a known command the full usage is printed; with one, just that command's line and a
    // pointer to its help. The files a and b need not exist, since the arguments are counted
    // before anything is opened.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } rows[] = {
        {{}, "vormak: no command given\n" + all},
        {{"frob"}, "vormak: unknown command 'frob'\n" + all},
        {{"--frob"}, "vormak: unknown option '--frob'\n" + all},
        {{"encode", "--pretty"},
         "vormak: unknown option '--pretty'\nusage: vormak encode [--force] [FILE]\n"
         "Try 'vormak encode --help'.\n"},
        {{"decode", "a", "b"},
         "vormak: too many arguments\nusage: vormak decode [--pretty] [--default-text] [FILE]\n"
         "Try 'vormak decode --help'.\n"},
        {{"check"},
         "vormak: missing SIGNATURE\nusage: vormak check SIGNATURE [FILE]\n"
         "Try 'vormak check --help'.\n"},
        {{"decode", "--force"},
         "vormak: unknown option '--force'\nusage: vormak decode [--pretty] [--default-text] "
         "[FILE]\n"
         "Try 'vormak decode --help'.\n"},
        {{"get"},
         "vormak: missing PATH\nusage: vormak get [--default-text] PATH [FILE]\n"
         "Try 'vormak get --help'.\n"},
        {{"dump", "--default-text"},
         "vormak: unknown option '--default-text'\nusage: vormak dump [FILE]\n"
         "Try 'vormak dump --help'.\n"},
    };
    for (const auto &row : rows) {
        // The first row has no arguments, so args[0] must not be read for it.
        SCOPED_TRACE(row.args.empty() ? "no arguments" : row.args[0]);
        expect_result(run(row.args), 2, "", row.err);
    }
}

}  // namespace
