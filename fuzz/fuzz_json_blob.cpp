// JSON -> blob -> JSON -> blob over arbitrary text.
//
// What always holds: every blob blob_put_json leaves, accepted text or not, is
// one well-formed field that walks to its end and passes blob_field_check;
// the text of an accepted blob re-parses (unless it holds a FLOAT32 whose
// "%f" text has an integer part beyond what the decoder reads, see
// has_unreadable_real); the second blob holds the same tree
// as the first, with the same strings and integers, and each real comes back
// as the value its printed form gives. For text without a fraction or an
// exponent (which read the same in every rounding mode), the run in the
// default mode and the callback run of another mode give the same result,
// capacity and buffer bytes, over an empty blob and over one whose free space
// holds old bytes.
#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_blob_tree.h"
#include "vormak/blob.h"
#include "vormak/blob_json.h"

namespace {

using fuzz::finding;
using test_support::is_real;
using test_support::printed_real;

void expect_well_formed(const blob &b)
{
    const blob_field *root = b.buf;
    if (blob_field_type(root) != BLOB_FIELD_ARRAY)
        finding("root is not an array");
    if (blob_field_raw_pad_len(root) > b.capacity)
        finding("root longer than its buffer");
    const int levels = fuzz::container_levels(root);
    if (!fuzz::walks_to_end(root, levels))
        finding("blob does not walk to its end");
    if (!blob_field_check(root, blob_field_raw_pad_len(root)))
        finding("blob left by blob_put_json fails blob_field_check");
}

// Whether a FLOAT32 in the tree has a "%f" text whose integer part the
// decoder refuses: above 2^64 - 1, or below -2^63 ("Value is too big!",
// "Value is too small"). "%f" writes every integer digit, and the decoder
// checks the integer part before it looks at a fraction.
bool has_unreadable_real(const blob_field *f)
{
    if (blob_field_type(f) == BLOB_FIELD_FLOAT32) {
        const double v = blob_field_get_real(f);
        return v >= 0x1p64 || v < -0x1p63;
    }
    if (!fuzz::is_container(blob_field_type(f)))
        return false;
    for (blob_field *c = blob_field_first_child(f); c; c = blob_field_next_child(f, c))
        if (has_unreadable_real(c))
            return true;
    return false;
}

bool same_bits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0 || a == b;
}

void expect_same_tree(const blob_field *a, const blob_field *b)
{
    const int ta = blob_field_type(a), tb = blob_field_type(b);
    if (is_real(ta)) {
        if (!is_real(tb))
            finding("real came back as another type");
        if (!same_bits(blob_field_get_real(b), printed_real(a)))
            finding("real came back as another value");
        return;
    }
    if (ta != tb)
        finding("type changed on the way back");
    switch (ta) {
    case BLOB_FIELD_STRING:
        if (std::strcmp(blob_field_get_string(a), blob_field_get_string(b)) != 0)
            finding("string changed on the way back");
        return;
    case BLOB_FIELD_INT8:
    case BLOB_FIELD_INT16:
    case BLOB_FIELD_INT32:
    case BLOB_FIELD_INT64:
        if (blob_field_get_int(a) != blob_field_get_int(b))
            finding("integer changed on the way back");
        return;
    case BLOB_FIELD_ARRAY:
    case BLOB_FIELD_TABLE: {
        blob_field *ca = blob_field_first_child(a), *cb = blob_field_first_child(b);
        while (ca && cb) {
            expect_same_tree(ca, cb);
            ca = blob_field_next_child(a, ca);
            cb = blob_field_next_child(b, cb);
        }
        if (ca || cb)
            finding("child count changed on the way back");
        return;
    }
    default: finding("JSON gave a field of an unexpected type");
    }
}

bool has_fraction_or_exponent(const uint8_t *data, size_t size);

// The blob run against the callback run of another rounding mode, from the
// blob that start makes.
void expect_runs_agree(const char *text, void (*start)(blob *))
{
    blob nearest, upward;
    start(&nearest);
    start(&upward);
    const int saved = std::fegetround();
    const int r_nearest = blob_put_json(&nearest, text);
    std::fesetround(FE_UPWARD);
    const int r_upward = blob_put_json(&upward, text);
    std::fesetround(saved);
    if (r_nearest != r_upward)
        finding("the blob run and the callback run give different results");
    if (nearest.capacity != upward.capacity ||
        std::memcmp(nearest.buf, upward.buf, nearest.capacity) != 0)
        finding("the blob run and the callback run leave different blobs");
    blob_free(&nearest);
    blob_free(&upward);
}

// Whether a digit or a minus sign is followed by '.', 'e' or 'E' anywhere in
// the text: the texts whose numbers might read differently in another
// rounding mode.
bool has_fraction_or_exponent(const uint8_t *data, size_t size)
{
    for (size_t i = 1; i < size; ++i)
        if (((data[i - 1] >= '0' && data[i - 1] <= '9') || data[i - 1] == '-') &&
            (data[i] == '.' || data[i] == 'e' || data[i] == 'E'))
            return true;
    return false;
}

void empty_blob(blob *b)
{
    blob_init(b, nullptr, 0);
}

void blob_over_old_bytes(blob *b)
{
    blob_init(b, nullptr, 0);
    blob_put_string(b, std::string(300, '\xee').c_str());
    blob_resize(b, 8);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> text(data, data + size);
    text.push_back('\0');

    if (!has_fraction_or_exponent(data, size)) {
        expect_runs_agree(text.data(), empty_blob);
        expect_runs_agree(text.data(), blob_over_old_bytes);
    }

    blob first;
    blob_init(&first, nullptr, 0);
    const int accepted = blob_put_json(&first, text.data());
    expect_well_formed(first);

    char *json = blob_field_to_json(first.buf);
    if (accepted) {
        if (!json)
            finding("accepted blob writes no text");
        blob second;
        blob_init(&second, nullptr, 0);
        const int again_ok = blob_put_json(&second, json);
        expect_well_formed(second);
        if (!again_ok && has_unreadable_real(first.buf)) {
            blob_free(&second);
            std::free(json);
            blob_free(&first);
            return 0;
        }
        if (!again_ok)
            finding("written text does not re-parse");
        // The text holds the first root: the second blob's only child.
        const blob_field *again = blob_field_first_child(second.buf);
        if (!again || blob_field_next_child(second.buf, again))
            finding("written text is not one value");
        expect_same_tree(first.buf, again);
        blob_free(&second);
    }
    std::free(json);
    blob_free(&first);
    return 0;
}
