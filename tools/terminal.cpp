#include "terminal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace tool {
namespace {

/* The bytes the dump may hold that a terminal acts on. Its own text is
   printable ASCII, tabs and newlines. */
bool is_shown_control(int c)
{
    return (c >= 0x11 && c <= 0x1f) || c == 0x7f;
}

/* Runs blob_dump with standard output sent to `file`; false when standard
   output could not be moved there and back. */
bool dump_into(std::FILE *file, const blob &image)
{
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    if (saved < 0)
        return false;
    if (dup2(fileno(file), STDOUT_FILENO) < 0) {
        close(saved);
        return false;
    }
    blob_dump(&image);
    std::fflush(stdout);
    const bool back = dup2(saved, STDOUT_FILENO) >= 0;
    close(saved);
    return back;
}

}  // namespace

bool dump_visibly(const blob &image)
{
    std::FILE *file = std::tmpfile();
    if (!file || !dump_into(file, image)) {
        std::fprintf(stderr, "vormak: cannot hold the dump in a temporary file: %s\n",
                     std::strerror(errno));
        if (file)
            std::fclose(file);
        return false;
    }
    std::rewind(file);
    for (int c; (c = std::getc(file)) != EOF;) {
        if (is_shown_control(c)) {
            std::putchar('^');
            std::putchar(c ^ 0x40);
        } else {
            std::putchar(c);
        }
    }
    std::fclose(file);
    return true;
}

}  // namespace tool
