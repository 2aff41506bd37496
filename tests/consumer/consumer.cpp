// A C++ program built against an installed libvormak, through its C headers.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <vormak/vormak.h>

namespace {

// The text comes from the C allocator, so unique_ptr must release it with free instead of delete.
struct FreeText {
    void operator()(char *text) const { std::free(text); }
};

}  // namespace

int main()
{
    blob b;
    blob_init(&b, nullptr, 0);
    // The open array is held by offset, which stays right even if a later append moves the buffer.
    const blob_offset list = blob_open_array(&b);
    blob_put_string(&b, "c++");
    blob_put_real(&b, 2.5);
    blob_put_bool(&b, true);
    blob_close_array(&b, list);
    std::unique_ptr<char, FreeText> text(blob_field_to_json(b.buf));
    const int status = text ? 0 : 1;
    if (text)
        std::printf("c++: %s, %u bytes\n", text.get(), blob_field_raw_pad_len(b.buf));
    blob_free(&b);
    return status;
}
