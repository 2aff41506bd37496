// C++17 interface over the C functions of libvormak.
//
// Header-only: every function here is inline and calls the exported C
// functions, so this header adds no symbol to the library and changes none of
// its behaviour. It is the same library seen through three types:
//
//   vormak::Blob   owns a blob record (buffer allocated at construction,
//                  released at destruction) and appends fields to it
//                  (text, bytes, numbers, booleans, copies, containers);
//   vormak::Scope  an open array or table of a Blob, closed when the scope
//                  ends (or earlier, by close());
//   vormak::Field  a non-owning view of one field: its type, its value read
//                  as an integer, real, boolean or text, its children, and a
//                  lookup by key in tables.
//
// Example:
//
//   vormak::Blob b;
//   {
//       auto t = b.table();
//       b.put("name");
//       b.put("sensor");
//       b.put("readings");
//       {
//           auto a = b.array();
//           b.put(21.5);
//           b.put(-3);
//       }
//   }
//   std::string text = b.to_json();  // [{"name":"sensor","readings":[21.500000,-3]}]
//
// Errors. What fails in the C library comes back as a value, never as an
// exception thrown by this layer:
//   - an append that cannot get its space (memory exhausted, or the blob would
//     reach BLOB_MAX_SIZE), or whose value no field can hold (an unsigned
//     integer above INT64_MAX), returns std::nullopt and leaves the blob
//     unchanged;
//   - a container that cannot be appended gives a Scope that is not open;
//   - from_json() returns false for text it cannot parse, blob unchanged
//     (an overload also gives the library's record of why);
//   - to_json() returns an empty string when no text could be made;
//   - find(), at_pointer(), the typed lookups (int_at(), real_at(),
//     string_at()), document() and check() return std::nullopt when there is
//     nothing to give.
// Operations that copy text or bytes on the way into the C library, and the
// std::string results, use the standard allocator, which reports exhaustion by
// throwing std::bad_alloc as it always does; those operations are the ones not
// marked noexcept. The precondition stops of the C functions are unchanged: a
// null text given to put(const char *), or a reader applied to a null field,
// stops the process with the same diagnostic as the C call.
//
// Pointer validity. As in C, every append may move a blob's buffer: a Field
// that views a blob's buffer (root(), put()'s result, anything reached from
// them) is invalid after the next append to, reset() of, or destruction of
// that blob. Take the view again after appending.
#ifndef VORMAK_VORMAK_HPP
#define VORMAK_VORMAK_HPP

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "vormak/vormak.h"

namespace vormak {

namespace detail {

// Character types are excluded from the integer overloads of Blob::put: 'x'
// would otherwise be stored as the number 120.
template <typename T>
inline constexpr bool is_character_v = std::is_same_v<T, char> || std::is_same_v<T, wchar_t> ||
                                       std::is_same_v<T, char16_t> || std::is_same_v<T, char32_t>
#if defined(__cpp_char8_t)
                                       || std::is_same_v<T, char8_t>
#endif
    ;

template <typename T>
inline constexpr bool is_integer_v =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !is_character_v<T>;

// Releases text allocated by the C library.
struct free_deleter {
    void operator()(char *p) const noexcept { std::free(p); }
};
using c_text = std::unique_ptr<char, free_deleter>;

// The indented JSON form from the compact one. blob_field_dump_json_pretty
// prints the same text as blob_field_to_json with line breaks added (a newline
// and one tab per depth, at most 16, starting at depth 1) after every opening
// bracket, after every comma between elements and before every closing
// bracket, and nothing else differs. Inside string literals quotes and
// backslashes are always escaped, so tracking the literals is enough to skip
// the brackets and commas they hold. One pass over the compact text thus
// gives the indented text exactly, without a second walk of the tree and
// without an exported entry point that returns it.
inline std::string indent_json(const char *compact)
{
    constexpr int kMaxTabs = 16;
    std::string out;
    out.reserve(std::strlen(compact) * 2);
    int depth = 1;
    auto line_break = [&out, &depth] {
        out += '\n';
        const int tabs = depth < 0 ? 0 : (depth > kMaxTabs ? kMaxTabs : depth);
        out.append(static_cast<size_t>(tabs), '\t');
    };
    bool in_string = false;
    bool escaped = false;
    for (const char *p = compact; *p != '\0'; ++p) {
        const char c = *p;
        if (in_string) {
            out += c;
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
        case '"':
            in_string = true;
            out += c;
            break;
        case '[':
        case '{':
            out += c;
            ++depth;
            line_break();
            break;
        case ']':
        case '}':
            --depth;
            line_break();
            out += c;
            break;
        case ',':
            out += c;
            line_break();
            break;
        default: out += c; break;
        }
    }
    return out;
}

}  // namespace detail

/// The choice of text for to_json(JsonText): the flags of
/// blob_field_to_json_opts. JsonText::exact() is the lossless text, always
/// valid JSON; JsonText::exact().pretty() the same indented from depth 0;
/// JsonText() the default text.
class JsonText {
public:
    constexpr JsonText() noexcept = default;
    constexpr explicit JsonText(unsigned flags) noexcept : flags_(flags) {}

    static constexpr JsonText exact() noexcept { return JsonText(BLOB_JSON_EXACT); }
    /// The same text, indented (one tab per level, from depth 0).
    constexpr JsonText pretty() const noexcept { return JsonText(flags_ | BLOB_JSON_PRETTY); }
    constexpr unsigned flags() const noexcept { return flags_; }

private:
    unsigned flags_ = 0;
};

/// A non-owning view of one field of a blob image.
///
/// A Field is a pointer to a field's header word and is cheap to copy. It
/// does not keep the bytes alive: the blob (or the caller's buffer) must
/// outlive it, and a view into a Blob is invalid after the next append to it.
class Field {
public:
    class iterator;

    /// Views the field at `f`. A null pointer is allowed: its type() is
    /// BLOB_FIELD_INVALID, it has no children and no keys, and validate()
    /// is false; the value readers keep the C precondition and stop.
    explicit Field(const blob_field *f) noexcept : f_(f) {}

    /// The C field pointer, for use with the C functions.
    const blob_field *get() const noexcept { return f_; }

    /// The type code, one of BLOB_FIELD_INVALID .. BLOB_FIELD_TABLE (images
    /// from outside may carry codes up to 127).
    int type() const noexcept { return blob_field_type(f_); }

    /// The value as a signed 64-bit integer, converted from any type as
    /// blob_field_get_int does (strings are parsed, reals truncated,
    /// containers give 0).
    int64_t as_int() const noexcept { return blob_field_get_int(f_); }

    /// The value as a double, converted as blob_field_get_real does.
    double as_real() const noexcept { return blob_field_get_real(f_); }

    /// True when as_int() is not 0, as blob_field_get_bool.
    bool as_bool() const noexcept { return blob_field_get_bool(f_); }

    /// The payload as text, up to its first NUL byte. Like
    /// blob_field_get_string the type is not looked at; unlike a plain
    /// strlen the scan never runs past the payload, so a payload without a
    /// NUL byte gives the whole payload.
    std::string_view as_string() const noexcept
    {
        const char *text = blob_field_get_string(f_);
        const int len = blob_field_data_len(f_);
        const size_t size = len > 0 ? static_cast<size_t>(len) : 0;
        const void *nul = std::memchr(text, '\0', size);
        return {text, nul ? static_cast<size_t>(static_cast<const char *>(nul) - text) : size};
    }

    /// Iteration over the children of an ARRAY or TABLE, in order:
    /// `for (vormak::Field child : field)`. A table's children are its keys
    /// and values alternately. Any other type has no children (the C walk
    /// would read a scalar's payload as fields).
    iterator begin() const noexcept;
    iterator end() const noexcept;

    /// The value that follows the first key equal to `key` in a TABLE. Keys
    /// are the STRING children at even positions (first, third, ...),
    /// compared as text up to their NUL byte. std::nullopt when the field is
    /// not a table, no key matches, or the matching key is last and has no
    /// value.
    std::optional<Field> find(std::string_view key) const noexcept;

    /// The field that the RFC 6901 JSON Pointer `pointer` names below this
    /// one, as blob_field_find: "" is the field itself, "/net/ifs/0/ssid"
    /// goes through members and array indexes, "~1" stands for '/' and "~0"
    /// for '~'. std::nullopt when nothing is there, the pointer is malformed
    /// or holds a NUL byte (no key can hold one), or the field is null. The
    /// pointer is copied to add a terminating NUL.
    std::optional<Field> at_pointer(std::string_view pointer) const
    {
        if (!f_ || std::memchr(pointer.data(), '\0', pointer.size()))
            return std::nullopt;
        const blob_field *found = blob_field_find(f_, std::string(pointer).c_str());
        if (!found)
            return std::nullopt;
        return Field(found);
    }

    /// The value at `pointer` (found as at_pointer() finds it) when it has
    /// the asked kind, as blob_field_find_int, blob_field_find_real and
    /// blob_field_find_string give it: int_at() for INT8 to INT64 (JSON
    /// true, false and null are INT8 1, 0, 0), real_at() for those and
    /// FLOAT32 / FLOAT64, string_at() for a STRING (a view of the field's
    /// text, valid as long as the field). std::nullopt for another type or no
    /// value; strings are never converted. A default reads as
    /// `doc.int_at("/port").value_or(80)`.
    std::optional<int64_t> int_at(std::string_view pointer) const
    {
        int64_t v = 0;
        const auto f = at_pointer(pointer);
        if (!f || !blob_field_find_int(f->get(), "", &v))
            return std::nullopt;
        return v;
    }

    std::optional<double> real_at(std::string_view pointer) const
    {
        double v = 0;
        const auto f = at_pointer(pointer);
        if (!f || !blob_field_find_real(f->get(), "", &v))
            return std::nullopt;
        return v;
    }

    std::optional<std::string_view> string_at(std::string_view pointer) const
    {
        const auto f = at_pointer(pointer);
        if (!f || !blob_field_find_string(f->get(), ""))
            return std::nullopt;
        return f->as_string();
    }

    /// True when the children match `signature`, as blob_field_validate.
    bool validate(const char *signature) const noexcept
    {
        return blob_field_validate(f_, signature);
    }

    /// JSON text of this field and everything in it, compact or indented as
    /// for Blob::to_json. Empty for a field that has no text (BINARY, unknown
    /// types) and when memory ran out. A null field stops, as in C.
    std::string to_json(bool pretty = false) const
    {
        detail::c_text text(blob_field_to_json(f_));
        if (!text)
            return {};
        return pretty ? detail::indent_json(text.get()) : std::string(text.get());
    }

    /// JSON text of this field as blob_field_to_json_opts writes it with
    /// text.flags(): for example to_json(JsonText::exact()). Empty when the
    /// library gives no text (memory ran out, a reserved flag, or a BINARY
    /// or unknown field of the default text). A null field gives no text.
    std::string to_json(JsonText text) const
    {
        detail::c_text json(blob_field_to_json_opts(f_, text.flags()));
        return json ? std::string(json.get()) : std::string();
    }

    /// Checks `size` bytes at `data`, an image from outside (a file, a
    /// socket), with blob_field_check. On success gives a view of the field
    /// they hold, safe for every reader for as long as the bytes stay
    /// unchanged; std::nullopt when they are not one well-formed field tree.
    static std::optional<Field> check(const void *data, uint32_t size) noexcept
    {
        const auto *f = static_cast<const blob_field *>(data);
        if (!f || !blob_field_check(f, size))
            return std::nullopt;
        return Field(f);
    }

private:
    const blob_field *f_;
};

/// Input iterator over a container's children; dereferencing gives a Field.
class Field::iterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Field;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Field;

    Field operator*() const noexcept { return Field(child_); }

    iterator &operator++() noexcept
    {
        child_ = blob_field_next_child(container_, child_);
        return *this;
    }

    iterator operator++(int) noexcept
    {
        iterator before = *this;
        ++*this;
        return before;
    }

    friend bool operator==(const iterator &a, const iterator &b) noexcept
    {
        return a.child_ == b.child_;
    }
    friend bool operator!=(const iterator &a, const iterator &b) noexcept { return !(a == b); }

private:
    friend class Field;
    iterator(const blob_field *container, const blob_field *child) noexcept
        : container_(container), child_(child)
    {
    }

    const blob_field *container_;
    const blob_field *child_;
};

inline Field::iterator Field::begin() const noexcept
{
    const int t = type();
    const bool container = t == BLOB_FIELD_ARRAY || t == BLOB_FIELD_TABLE;
    return iterator(f_, container ? blob_field_first_child(f_) : nullptr);
}

inline Field::iterator Field::end() const noexcept
{
    return iterator(f_, nullptr);
}

inline std::optional<Field> Field::find(std::string_view key) const noexcept
{
    if (type() != BLOB_FIELD_TABLE)
        return std::nullopt;
    const blob_field *k = blob_field_first_child(f_);
    while (k) {
        const blob_field *v = blob_field_next_child(f_, k);
        if (!v)
            break;
        if (blob_field_type(k) == BLOB_FIELD_STRING && Field(k).as_string() == key)
            return Field(v);
        k = blob_field_next_child(f_, v);
    }
    return std::nullopt;
}

/// An open ARRAY or TABLE of a Blob, from Blob::array() or Blob::table().
///
/// Everything appended to the blob while the scope is open becomes the
/// container's content. The container is closed when the scope is destroyed
/// or when close() is called, whichever comes first; nested scopes close
/// innermost first when they end in the usual reverse order. Close an inner
/// scope before its outer one, and keep the Blob in place while a scope on
/// it is open: close every scope before the Blob is moved (returning it from
/// a function moves it) or destroyed. Move-only.
class [[nodiscard]] Scope {
public:
    Scope(Scope &&other) noexcept
        : b_(other.b_), off_(other.off_), open_(std::exchange(other.open_, false)),
          table_(other.table_)
    {
    }

    Scope &operator=(Scope &&other) noexcept
    {
        if (this != &other) {
            close();
            b_ = other.b_;
            off_ = other.off_;
            open_ = std::exchange(other.open_, false);
            table_ = other.table_;
        }
        return *this;
    }

    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

    ~Scope() { close(); }

    /// Closes the container now: its length covers everything appended since
    /// it was opened. Later appends follow it as siblings. Does nothing when
    /// already closed or when the container could not be opened.
    void close() noexcept
    {
        if (!open_)
            return;
        open_ = false;
        if (table_)
            blob_close_table(b_, off_);
        else
            blob_close_array(b_, off_);
    }

    /// True from a successful open until the close. False when the blob had
    /// no room for the container (nothing was appended then).
    bool is_open() const noexcept { return open_; }

    /// The container's offset in the blob, as blob_open_array/table gave it.
    blob_offset offset() const noexcept { return off_; }

private:
    friend class Blob;
    Scope(blob *b, blob_offset off, bool open, bool table) noexcept
        : b_(b), off_(off), open_(open), table_(table)
    {
    }

    blob *b_;
    blob_offset off_;
    bool open_;
    bool table_;
};

/// A blob: one growable buffer holding a tree of fields, owned by this object.
///
/// Construction allocates the buffer with an empty root (blob_init; as in C
/// the process stops if that allocation fails), destruction releases it
/// (blob_free). Movable, not copyable. A moved-from Blob holds no buffer: it
/// may only be destroyed or assigned to.
class Blob {
public:
    Blob() noexcept { blob_init(&b_, nullptr, 0); }

    Blob(Blob &&other) noexcept : b_(std::exchange(other.b_, blob{0, nullptr})) {}

    Blob &operator=(Blob &&other) noexcept
    {
        if (this != &other) {
            release();
            b_ = std::exchange(other.b_, blob{0, nullptr});
        }
        return *this;
    }

    Blob(const Blob &) = delete;
    Blob &operator=(const Blob &) = delete;

    ~Blob() { release(); }

    /// The C record, for use with the C functions.
    blob *get() noexcept { return &b_; }
    const blob *get() const noexcept { return &b_; }

    /// The root field, an ARRAY whose children are the top-level fields.
    Field root() const noexcept { return Field(b_.buf); }

    /// The document: the root's one field, as blob_document gives it
    /// (after from_json() into an empty blob, the text's value).
    /// std::nullopt when the root holds none or several.
    std::optional<Field> document() const noexcept { return wrap(blob_document(&b_)); }

    /// The image: the root's bytes, size() of them, ready to store or send.
    const void *data() const noexcept { return b_.buf; }
    uint32_t size() const noexcept { return blob_field_raw_len(b_.buf); }

    /// Empties the blob, keeping its buffer (blob_reset).
    void reset() noexcept { blob_reset(&b_); }

    // ---- Appending ----------------------------------------------------
    //
    // Each put appends one field at the end of the root and returns a view
    // of it (valid until the next append), or std::nullopt with the blob
    // unchanged when there is no room.

    /// A string, stored up to its NUL byte (blob_put_string; null stops).
    std::optional<Field> put(const char *text) noexcept { return wrap(blob_put_string(&b_, text)); }

    /// A string given by its bytes. The stored text ends at the first NUL
    /// byte among them, as every blob string does. The bytes are copied to
    /// add the terminating NUL the C writer needs (on the stack when short).
    std::optional<Field> put(std::string_view text)
    {
        constexpr size_t kStackText = 256;
        if (text.size() < kStackText) {
            char buf[kStackText];
            std::memcpy(buf, text.data(), text.size());
            buf[text.size()] = '\0';
            return put(static_cast<const char *>(buf));
        }
        return put(std::string(text).c_str());
    }

    /// Bytes: a BINARY field holding the `len` bytes at `data`
    /// (blob_put_binary). `data` may be null when `len` is 0; a null `data`
    /// with a length stops, as in C. More than UINT32_MAX bytes cannot be a
    /// field: nothing is appended and the result is std::nullopt.
    std::optional<Field> put(const void *data, size_t len) noexcept
    {
        if (len > std::numeric_limits<uint32_t>::max())
            return std::nullopt;
        return wrap(blob_put_binary(&b_, data, static_cast<uint32_t>(len)));
    }

    /// A boolean: INT8 holding 1 or 0 (blob_put_bool).
    std::optional<Field> put(bool v) noexcept { return wrap(blob_put_bool(&b_, v)); }

    /// An integer of any integer type, in the narrowest field width that
    /// holds it (blob_put_int). An unsigned value above INT64_MAX has no
    /// field that holds it: nothing is appended and the result is
    /// std::nullopt (cast to int64_t explicitly to store its bits).
    template <typename T, std::enable_if_t<detail::is_integer_v<T>, int> = 0>
    std::optional<Field> put(T v) noexcept
    {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(int64_t)) {
            if (v > static_cast<T>(std::numeric_limits<int64_t>::max()))
                return std::nullopt;
        }
        return wrap(blob_put_int(&b_, static_cast<int64_t>(v)));
    }

    /// Characters are not numbers here: put(std::string_view(&c, 1)) stores
    /// a character as text, put(int{c}) as a number.
    template <typename T, std::enable_if_t<detail::is_character_v<T>, int> = 0>
    std::optional<Field> put(T) = delete;

    /// A real: FLOAT32 when exact in single precision, else FLOAT64
    /// (blob_put_real).
    std::optional<Field> put(double v) noexcept { return wrap(blob_put_real(&b_, v)); }
    std::optional<Field> put(float v) noexcept { return put(static_cast<double>(v)); }

    /// long double would lose precision silently; cast to double.
    std::optional<Field> put(long double) = delete;

    /// Other pointers would silently become booleans.
    template <typename T>
    std::optional<Field> put(const T *) = delete;

    /// A copy of a field with everything nested in it (blob_put_attr),
    /// header included. The field may be one of this blob's own, the root
    /// too: the library copies it from where the append leaves it. A null
    /// field appends nothing.
    std::optional<Field> put(Field f) noexcept { return wrap(blob_put_attr(&b_, f.get())); }

    /// Opens a TABLE at the end of the root; its children (keys and values
    /// alternately) are what is appended until the scope closes.
    Scope table() noexcept { return open(blob_open_table, true); }

    /// Opens an ARRAY at the end of the root, closed with the scope.
    Scope array() noexcept { return open(blob_open_array, false); }

    // ---- JSON -----------------------------------------------------------

    /// Parses `json` and appends its value as one field (blob_put_json).
    /// False when the text is not JSON the library accepts, holds a NUL byte
    /// (it would end the text early), or the blob has no room for it; the
    /// blob is then left exactly as it was, without the part of the value
    /// the C call had appended before failing. The text is copied to add a
    /// terminating NUL.
    bool from_json(std::string_view json)
    {
        blob_json_error ignored;
        return from_json(json, ignored);
    }

    /// from_json with the reason of a failure in `error` (see blob_json_error
    /// in blob_json.h): the library's message and the offset, line and column
    /// where the text was refused; error.message is null on success. A text
    /// holding a NUL byte is refused before it is parsed, with the message
    /// "NUL byte in JSON text", offset the NUL's, and line and column 0.
    bool from_json(std::string_view json, blob_json_error &error)
    {
        if (const void *nul = std::memchr(json.data(), '\0', json.size())) {
            const auto at = static_cast<const char *>(nul) - json.data();
            error = blob_json_error{"NUL byte in JSON text", static_cast<uint32_t>(at), 0, 0};
            return false;
        }
        const uint32_t before = size();
        if (blob_put_json_ex(&b_, std::string(json).c_str(), &error))
            return true;
        if (size() != before)
            blob_resize(&b_, before);
        return false;
    }

    /// The whole blob as JSON text: the JSON array of the top-level fields.
    /// Compact, the text is exactly blob_field_to_json of the root. Pretty,
    /// it is the indented text blob_field_dump_json_pretty prints (one
    /// element per line, tabs for depth), without its final newline. Empty
    /// when the library could not make the text (memory exhausted).
    std::string to_json(bool pretty = false) const { return root().to_json(pretty); }

    /// The whole blob as blob_field_to_json_opts writes the root with
    /// text.flags(). For a blob filled by from_json, the exact text of a
    /// top-level field, given to from_json of an empty blob, gives that
    /// field's bytes again.
    std::string to_json(JsonText text) const { return root().to_json(text); }

private:
    void release() noexcept
    {
        if (b_.buf)
            blob_free(&b_);
    }

    static std::optional<Field> wrap(const blob_field *f) noexcept
    {
        if (!f)
            return std::nullopt;
        return Field(f);
    }

    // A failed open appends nothing, whatever offset it returns, so the
    // root's length tells whether the container is there.
    Scope open(blob_offset (*open_fn)(blob *), bool table) noexcept
    {
        const uint32_t before = size();
        const blob_offset off = open_fn(&b_);
        return Scope(&b_, off, size() != before, table);
    }

    blob b_;
};

}  // namespace vormak

#endif
