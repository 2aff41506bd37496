#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "blob_internal.h"
#include "vormak/blob.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The used part of a blob: its root's padded extent.
Bytes root_bytes(const blob &b)
{
    const auto *p = reinterpret_cast<const unsigned char *>(b.buf);
    return Bytes(p, p + blob_field_raw_pad_len(b.buf));
}

struct Blob {
    blob b{};
    explicit Blob(uint32_t size = 0, const void *data = nullptr) { blob_init(&b, data, size); }
    ~Blob() { blob_free(&b); }
    Blob(const Blob &) = delete;
    Blob &operator=(const Blob &) = delete;
};

TEST(BlobWriters, StringThenIntMatchTheFieldLayout)
{
    Blob t;
    EXPECT_EQ(root_bytes(t.b), (Bytes{0x09, 0, 0, 0x04}));
    blob_put_string(&t.b, "ab");
    EXPECT_EQ(root_bytes(t.b), (Bytes{0x09, 0, 0, 0x0c, 0x02, 0, 0, 0x07, 'a', 'b', 0, 0}));
    blob_put_int(&t.b, 5);
    EXPECT_EQ(root_bytes(t.b), (Bytes{0x09, 0, 0, 0x14, 0x02, 0, 0, 0x07, 'a', 'b', 0, 0,
                                      0x03, 0, 0, 0x05, 0x05, 0, 0, 0}));
}

TEST(BlobWriters, TableWithKeyAndInt16)
{
    Blob t;
    const blob_offset off = blob_open_table(&t.b);
    EXPECT_EQ(off, 4);
    blob_put_string(&t.b, "k");
    blob_put_int(&t.b, 300);
    blob_close_table(&t.b, off);
    EXPECT_EQ(root_bytes(t.b), (Bytes{0x09, 0, 0, 0x18, 0x0a, 0, 0, 0x14, 0x02, 0, 0, 0x06,
                                      'k', 0, 0, 0, 0x04, 0, 0, 0x06, 0x01, 0x2c, 0, 0}));
}

TEST(BlobWriters, ArrayOfRealsAndIntegers)
{
    Blob t;
    const blob_offset off = blob_open_array(&t.b);
    blob_put_real(&t.b, 1.5);
    blob_put_real(&t.b, 0.1);
    blob_put_int(&t.b, -2);
    blob_put_int(&t.b, 70000);
    blob_put_int(&t.b, int64_t{1} << 40);
    blob_close_array(&t.b, off);
    EXPECT_EQ(root_bytes(t.b),
              (Bytes{0x09, 0, 0, 0x38, 0x09, 0, 0, 0x34, 0x07, 0, 0, 0x08, 0x3f, 0xc0, 0, 0,
                     0x08, 0, 0, 0x0c, 0x3f, 0xb9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9a,
                     0x03, 0, 0, 0x05, 0xfe, 0, 0, 0, 0x05, 0, 0, 0x08, 0x00, 0x01, 0x11, 0x70,
                     0x06, 0, 0, 0x0c, 0, 0, 0x01, 0, 0, 0, 0, 0}));
}

}  // namespace
