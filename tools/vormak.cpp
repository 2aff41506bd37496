/* vormak: turns JSON text into blob images and back, and looks inside them.
 *
 *   vormak encode [--force] [FILE]   JSON text to a blob image
 *   vormak decode [--pretty] [FILE]  blob image to JSON text
 *   vormak dump [FILE]               debug dump of a blob image
 *   vormak check SIGNATURE [FILE]    root's children against a signature
 *   vormak get PATH [FILE]           one value, as JSON (PATH: /a/0 or a.0)
 *
 * decode and get write the library's exact text, or with --default-text its
 * default text.
 *
 * Exit status: 0 success, 1 bad data or no match, 2 usage error. Results go
 * to standard output, messages to standard error; a failing command writes
 * nothing on standard output beyond what it promises.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "input.h"
#include "path.h"
#include "terminal.h"

#ifndef VORMAK_VERSION
#define VORMAK_VERSION "unknown"
#endif

namespace tool {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitData = 1;
constexpr int kExitUsage = 2;
constexpr int kRunCommand = -1; /* argument parsing: go on and run */

static_assert(kMaxTextSize == 268435456, "the help texts name this size");
static_assert(BLOB_MAX_SIZE == 10000000, "the help texts name this size");

struct Args {
    const char *operand = nullptr; /* SIGNATURE or PATH */
    const char *file = nullptr;    /* null or "-": standard input */
    bool pretty = false;
    bool force = false;        /* encode: write to a terminal all the same */
    bool default_text = false; /* the library's default text, not the exact one */
};

/* ---- Output ---------------------------------------------------------------- */

/* The step to child c, the i-th child of container: a table's value by its
   key when that key is a string, anything else by its position. */
void append_step(std::string *pointer, const blob_field *container, const blob_field *key,
                 const blob_field *c, unsigned long i)
{
    if (blob_field_type(container) == BLOB_FIELD_TABLE && key && c != key &&
        blob_field_type(key) == BLOB_FIELD_STRING) {
        const char *text = blob_field_get_string(key);
        append_token(pointer, text, std::strlen(text));
    } else {
        pointer->append("/" + std::to_string(i));
    }
}

/* Whether a BINARY field lies below `field` (the default text has no form
   for one); if so, `pointer` ends with the steps to the first. The tree is a
   checked image or the library's parse, at most 1024 levels deep. */
bool binary_below(const blob_field *field, std::string *pointer)
{
    const int type = blob_field_type(field);
    if (type != BLOB_FIELD_ARRAY && type != BLOB_FIELD_TABLE)
        return false;
    const blob_field *key = nullptr;
    unsigned long i = 0;
    for (const blob_field *c = blob_field_first_child(field); c;
         c = blob_field_next_child(field, c), ++i) {
        if (type == BLOB_FIELD_TABLE && i % 2 == 0)
            key = c;
        const int child = blob_field_type(c);
        if (child != BLOB_FIELD_BINARY && child != BLOB_FIELD_ARRAY && child != BLOB_FIELD_TABLE)
            continue;
        const std::size_t at = pointer->size();
        append_step(pointer, field, key, c, i);
        if (child == BLOB_FIELD_BINARY || binary_below(c, pointer))
            return true;
        pointer->resize(at);
    }
    return false;
}

/* With --default-text, a value that is or holds binary data is refused, as
   its default text would leave it out; the message names the first such
   field by its pointer from the document. `base` is the pointer of `field`,
   or null for the document itself (get names a value that is binary itself
   by its path before it comes here). */
bool refuses_binary(const blob_field *field, const Args &args, const char *source, const char *base)
{
    if (!args.default_text)
        return false;
    if (blob_field_type(field) == BLOB_FIELD_BINARY) {
        std::fprintf(stderr, "vormak: %s: the value is binary data, with no JSON form\n", source);
        return true;
    }
    std::string pointer = base ? base : "";
    if (!binary_below(field, &pointer))
        return false;
    std::fprintf(stderr, "vormak: %s: the value at \"%s\" is binary data, with no JSON form\n",
                 source, pointer.c_str());
    return true;
}

/* The JSON text of `field` and a newline: the exact text unless the
   default text is asked for, compact or indented from depth 0. */
int write_json(const blob_field *field, const Args &args, const char *source)
{
    const unsigned flags =
        (args.default_text ? 0 : BLOB_JSON_EXACT) | (args.pretty ? BLOB_JSON_PRETTY : 0);
    char *text = blob_field_to_json_opts(field, flags);
    if (!text) {
        std::fprintf(stderr, "vormak: %s: out of memory\n", source);
        return kExitData;
    }
    std::fputs(text, stdout);
    std::fputc('\n', stdout);
    std::free(text);
    return finish_output();
}

/* Every JSON text the tool writes goes through here, once refuses_binary
   has passed it. The indented default text is the one the library prints
   itself (from depth 1; it prints nothing when memory runs out, which cannot
   be told from here). */
int write_output(const blob_field *field, const Args &args, const char *source)
{
    if (!args.pretty || !args.default_text)
        return write_json(field, args, source);
    blob_field_dump_json_pretty(field);
    return finish_output();
}

/* Where paths start and what decode writes: the document's value. A root
   holding exactly one field (what encode writes) stands for that field; a
   root of several fields, or none, is the array it is. */
const blob_field *document_of(const blob_field *root)
{
    const blob_field *first = blob_field_first_child(root);
    return first && !blob_field_next_child(root, first) ? first : root;
}

int write_value(const blob_field *top, const Args &args, const char *source)
{
    const blob_field *field = find_path(top, args.operand, source);
    if (!field)
        return kExitData;
    if (args.default_text && blob_field_type(field) == BLOB_FIELD_BINARY) {
        std::fprintf(stderr, "vormak: %s: the value at \"%s\" is binary data, with no JSON form\n",
                     source, args.operand);
        return kExitData;
    }
    if (args.default_text &&
        refuses_binary(field, args, source, path_pointer(args.operand).c_str()))
        return kExitData;
    return write_output(field, args, source);
}

/* ---- Commands ------------------------------------------------------------ */

/* The root of the blob image read from `file` into `in`, once checked; null,
   the reason reported, when the image cannot be read or is not well-formed. */
const blob_field *read_image(const char *file, Input *in)
{
    return read_input(file, kMaxImageSize, in) ? checked_image(*in) : nullptr;
}

int run_encode(const Args &args)
{
    if (!args.force && isatty(STDOUT_FILENO)) {
        std::fputs("vormak: not writing a blob image to a terminal; redirect standard output, "
                   "or use --force\n",
                   stderr);
        return kExitUsage;
    }
    Input in;
    JsonBlob doc;
    if (!read_input(args.file, kMaxTextSize, &in) || !doc.parse(in))
        return kExitData;
    std::fwrite(doc.root(), 1, blob_field_raw_pad_len(doc.root()), stdout);
    return finish_output();
}

int run_decode(const Args &args)
{
    Input in;
    const blob_field *root = read_image(args.file, &in);
    if (!root)
        return kExitData;
    const blob_field *doc = document_of(root);
    if (refuses_binary(doc, args, in.name, nullptr))
        return kExitData;
    return write_output(doc, args, in.name);
}

int run_dump(const Args &args)
{
    Input in;
    if (!read_image(args.file, &in))
        return kExitData;
    /* A read-only view of the image: its size is the memory shown. */
    const blob image{static_cast<uint32_t>(in.size), reinterpret_cast<blob_field *>(in.data.get())};
    if (!isatty(STDOUT_FILENO))
        blob_dump(&image);
    else if (!dump_visibly(image))
        return kExitData;
    return finish_output();
}

int run_check(const Args &args)
{
    Input in;
    const blob_field *root = read_image(args.file, &in);
    if (!root)
        return kExitData;
    const bool match = blob_field_validate(root, args.operand);
    std::printf("signature \"%s\" %s\n", args.operand, match ? "matches" : "does not match");
    const int written = finish_output();
    return written != kExitOk ? written : match ? kExitOk : kExitData;
}

int run_get(const Args &args)
{
    Input in;
    if (!read_input(args.file, kMaxTextSize, &in))
        return kExitData;
    if (looks_like_image(in)) {
        const blob_field *root = checked_image(in);
        return root ? write_value(document_of(root), args, in.name) : kExitData;
    }
    JsonBlob doc;
    if (!doc.parse(in))
        return kExitData;
    return write_value(document_of(doc.root()), args, in.name);
}

/* ---- The table of commands -------------------------------------------------- */

/* The options a command accepts. */
constexpr unsigned kPrettyOption = 1;      /* --pretty */
constexpr unsigned kDefaultTextOption = 2; /* --default-text */
constexpr unsigned kForceOption = 4;       /* --force */

struct Command {
    const char *name;
    const char *operand; /* the required first argument, or null */
    unsigned options;    /* kPrettyOption, kDefaultTextOption, kForceOption */
    const char *summary;
    const char *help;
    int (*run)(const Args &);
};

constexpr Command kCommands[] = {
    {"encode", nullptr, kForceOption, "JSON text to a blob image",
     "Reads JSON text and writes the blob image made from it on standard output:\n"
     "the root field and everything in it, exactly the bytes that blob_put_json\n"
     "builds. The document is the root's one child.\n"
     "\n"
     "The whole input is read into memory first, so texts larger than the\n"
     "1000000 bytes that blob_put_json_from_file takes are fine (up to 268435456\n"
     "bytes); the blob itself stays below 10000000 bytes. A syntax error is\n"
     "reported as FILE:LINE:COLUMN: and the decoder's message; columns count bytes:\n"
     "  vormak: f.json:2:6: Unexpected character found when decoding array value (2)\n"
     "\n"
     "A blob image is binary, so it is not written to a terminal:\n"
     "  --force   write it all the same\n",
     run_encode},
    {"decode", nullptr, kPrettyOption | kDefaultTextOption, "blob image to JSON text",
     "Reads a blob image and writes its document as JSON text on standard output,\n"
     "compact on one line, or indented with tabs. A root holding exactly one field\n"
     "(as 'vormak encode' writes) is written as that field, so 'vormak encode f.json\n"
     "| vormak decode' gives back f's value; a root of several fields is written as\n"
     "the array it is. The text is the library's exact text: valid JSON that reads\n"
     "back as the same blob, with every real in the fewest digits that give it back\n"
     "(2.5, 0.1), binary data in base64 and bytes that are not UTF-8 replaced.\n"
     "\n"
     "  --pretty        the indented form, one tab per level\n"
     "  --default-text  the library's default text instead (2.500000,\n"
     "                  1.000000e-01; binary data is refused); with --pretty as\n"
     "                  blob_field_dump_json_pretty prints it\n"
     "\n"
     "Given JSON text instead of a blob image, it says so:\n"
     "  vormak: f.json: not a valid blob image: the root field is not an array\n"
     "  (type code 123); it looks like JSON text: use vormak encode\n",
     run_decode},
    {"dump", nullptr, 0, "debug dump of a blob image",
     "Reads a blob image and writes the library's debug dump of it on standard\n"
     "output: its size (\"memory\" is the size of the image), its first eight\n"
     "bytes, then one line per field, with the bytes of every scalar field.\n"
     "On a terminal, control bytes shown as themselves are written in caret\n"
     "notation (^[ for ESC, ^? for DEL); elsewhere the dump is written as the\n"
     "library writes it.\n",
     run_dump},
    {"check", "SIGNATURE", 0, "do the root's children match SIGNATURE?",
     "Reads a blob image and tells whether the root's children match SIGNATURE,\n"
     "one character per child, in order:\n"
     "  i  an integer     f  a real     s  a string     a  an array     t  a table\n"
     "  [...]  an array whose children match the signature inside the brackets\n"
     "  {...}  a table whose children (keys and values) match it\n"
     "  ] or }  back to the start of the current level: s] wants only strings\n"
     "  any other character: a child of any type\n"
     "The match succeeds as soon as the signature or the children run out; an\n"
     "empty root never matches. Writes one line on standard output:\n"
     "  signature \"SIGNATURE\" matches          (exit status 0)\n"
     "  signature \"SIGNATURE\" does not match   (exit status 1)\n",
     run_check},
    {"get", "PATH", kDefaultTextOption, "the value at PATH, as JSON (JSON or blob input)",
     "Writes the value at PATH as compact JSON text on standard output, the exact\n"
     "text as 'vormak decode' writes it. PATH takes\n"
     "two forms that name the same values:\n"
     "  /config/ports/0   a JSON Pointer (RFC 6901): starts with '/', one token per\n"
     "                    step, '~1' for '/' and '~0' for '~' inside a token\n"
     "  config.ports.0    a dotted path: steps separated by dots\n"
     "A step is a key in a table, or an index in an array: 0, or a decimal number\n"
     "without a leading zero. The empty PATH gives the whole value. Where a key\n"
     "occurs more than once the first counts; only string keys are found. Keys\n"
     "holding a dot can be named by a pointer only. A missing value is reported\n"
     "on standard error, naming the step that failed:\n"
     "  vormak: f.json: no value at \"config.ports.5\": index 5 is past the end\n"
     "  of the 2-element array at \"config.ports\"\n"
     "\n"
     "The input is taken as a blob image when it begins with the byte 0x09 (an\n"
     "array header) and holds a NUL byte, which JSON text never does, and as\n"
     "JSON text otherwise. Both start at the document: in a blob image whose root\n"
     "holds exactly one field (as 'vormak encode' writes), that field, so the same\n"
     "PATH works on f.json and on the blob made from it; a root of several fields\n"
     "is addressed as the array it is.\n"
     "\n"
     "  --default-text  the library's default text instead; binary data, which\n"
     "                  has none, is then refused\n",
     run_get},
};

constexpr const char *kAbout =
    "Turns JSON text into blob images and back, and looks inside blob images.\n";

constexpr const char *kNotes =
    "Each command reads FILE, or standard input when FILE is - or missing, and\n"
    "writes its result on standard output; messages go to standard error. An\n"
    "empty input is refused. Options may follow the operands; -- ends them. A\n"
    "blob image must be exactly one root field (an array) that passes\n"
    "blob_field_check; anything else is refused before it is read.\n"
    "'vormak COMMAND --help' tells more about one command.\n"
    "\n"
    "Exit status: 0 success, 1 bad data or no match, 2 usage error.\n";

/* ---- Usage and help -------------------------------------------------------- */

void print_synopsis(std::FILE *out, const char *lead, const Command &c)
{
    std::fprintf(out, "%svormak %s%s%s%s%s%s [FILE]\n", lead, c.name,
                 (c.options & kPrettyOption) ? " [--pretty]" : "",
                 (c.options & kDefaultTextOption) ? " [--default-text]" : "",
                 (c.options & kForceOption) ? " [--force]" : "", c.operand ? " " : "",
                 c.operand ? c.operand : "");
}

void print_usage(std::FILE *out)
{
    const char *lead = "usage: ";
    for (const Command &c : kCommands) {
        print_synopsis(out, lead, c);
        lead = "       ";
    }
    std::fprintf(out, "%svormak --help | --version\n", lead);
}

void print_tool_help()
{
    print_usage(stdout);
    std::printf("\n%s\nCommands:\n", kAbout);
    for (const Command &c : kCommands)
        std::printf("  %-8s %s\n", c.name, c.summary);
    std::printf("\n%s", kNotes);
}

void print_command_help(const Command &c)
{
    print_synopsis(stdout, "usage: ", c);
    std::printf("\n%s", c.help);
}

/* Prints the usage after the caller's message; returns the exit status. */
int usage_error(const Command *c)
{
    if (c) {
        print_synopsis(stderr, "usage: ", *c);
        std::fprintf(stderr, "Try 'vormak %s --help'.\n", c->name);
    } else {
        print_usage(stderr);
    }
    return kExitUsage;
}

int usage_error(const Command *c, const char *problem, const char *argument)
{
    std::fprintf(stderr, "vormak: %s '%s'\n", problem, argument);
    return usage_error(c);
}

/* ---- Arguments --------------------------------------------------------------- */

const Command *find_command(const char *name)
{
    for (const Command &c : kCommands) {
        if (std::strcmp(c.name, name) == 0)
            return &c;
    }
    return nullptr;
}

/* An option of the command; kRunCommand when it is taken, else the exit status. */
int take_option(const Command &c, const char *option, Args *args)
{
    if (std::strcmp(option, "--help") == 0 || std::strcmp(option, "-h") == 0) {
        print_command_help(c);
        return finish_output();
    }
    if ((c.options & kPrettyOption) && std::strcmp(option, "--pretty") == 0) {
        args->pretty = true;
        return kRunCommand;
    }
    if ((c.options & kForceOption) && std::strcmp(option, "--force") == 0) {
        args->force = true;
        return kRunCommand;
    }
    if ((c.options & kDefaultTextOption) && std::strcmp(option, "--default-text") == 0) {
        args->default_text = true;
        return kRunCommand;
    }
    return usage_error(&c, "unknown option", option);
}

/* The operand (when the command has one) and FILE, from `count` arguments. */
int take_operands(const Command &c, char **argv, int count, Args *args)
{
    const int wanted = c.operand ? 1 : 0;
    if (count < wanted) {
        std::fprintf(stderr, "vormak: missing %s\n", c.operand);
        return usage_error(&c);
    }
    if (count > wanted + 1) {
        std::fputs("vormak: too many arguments\n", stderr);
        return usage_error(&c);
    }
    args->operand = wanted ? argv[0] : nullptr;
    args->file = count > wanted ? argv[wanted] : nullptr;
    return kRunCommand;
}

/* Options and operands in any order, as GNU tools take them: "--" ends the
   options (everything after it is an operand), and "-" alone is an operand
   (standard input). Operands keep their order, moved to the front of argv. */
int parse_args(const Command &c, int argc, char **argv, Args *args)
{
    int operands = 0;
    bool options_ended = false;
    for (int i = 0; i < argc; ++i) {
        char *arg = argv[i];
        if (!options_ended && std::strcmp(arg, "--") == 0) {
            options_ended = true;
        } else if (!options_ended && arg[0] == '-' && arg[1] != '\0') {
            const int taken = take_option(c, arg, args);
            if (taken != kRunCommand)
                return taken;
        } else {
            argv[operands++] = arg;
        }
    }
    return take_operands(c, argv, operands, args);
}

int run(int argc, char **argv)
{
    if (argc < 2) {
        std::fputs("vormak: no command given\n", stderr);
        return usage_error(nullptr);
    }
    const char *first = argv[1];
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) {
        print_tool_help();
        return finish_output();
    }
    if (std::strcmp(first, "--version") == 0) {
        std::printf("vormak %s\n", VORMAK_VERSION);
        return finish_output();
    }
    const Command *c = find_command(first);
    if (!c)
        return usage_error(nullptr, first[0] == '-' ? "unknown option" : "unknown command", first);
    Args args;
    const int parsed = parse_args(*c, argc - 2, argv + 2, &args);
    return parsed != kRunCommand ? parsed : c->run(args);
}

}  // namespace
}  // namespace tool

int main(int argc, char **argv)
{
    return tool::run(argc, argv);
}
