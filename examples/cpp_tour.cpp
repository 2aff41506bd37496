// A tour of the C++ interface: build a blob, write it as JSON, read it back,
// parse JSON into a blob, and check an image received from outside.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vormak/vormak.hpp"

namespace {

// Builds {"device":"pump-3","on":true,"temps":[21.5,22.25,0.1],"uptime":86400}.
vormak::Blob make_status()
{
    vormak::Blob b;
    {
        auto status = b.table();  // closed at the end of this block
        b.put("device");
        b.put("pump-3");
        b.put("on");
        b.put(true);
        b.put("temps");
        auto temps = b.array();
        for (double t : {21.5, 22.25, 0.1})
            b.put(t);
        temps.close();  // early: what follows belongs to the table again
        b.put("uptime");
        b.put(uint32_t{86400});
    }
    return b;  // every scope is closed before the blob leaves
}

void print_status(vormak::Field status)
{
    if (auto device = status.find("device"))
        std::printf("device: %.*s\n", static_cast<int>(device->as_string().size()),
                    device->as_string().data());
    if (auto uptime = status.find("uptime"))
        std::printf("uptime: %lld s\n", static_cast<long long>(uptime->as_int()));
    if (auto temps = status.find("temps")) {
        std::printf("temps:");
        for (vormak::Field t : *temps)
            std::printf(" %g", t.as_real());
        std::printf("\n");
    }
}

}  // namespace

int main()
{
    vormak::Blob status = make_status();
    std::printf("compact: %s\n", status.to_json().c_str());
    std::printf("indented:\n%s\n", status.to_json(true).c_str());

    // The top-level fields are the root's children.
    for (vormak::Field top : status.root())
        print_status(top);

    // JSON text in: the parsed value is appended as one more field.
    vormak::Blob config;
    if (!config.from_json(R"({"interval":30,"targets":["a","b"]})")) {
        std::fprintf(stderr, "bad configuration text\n");
        return 1;
    }
    vormak::Field cfg = *config.root().begin();
    std::printf("config is a table of int and array: %s\n", cfg.validate("sisa") ? "yes" : "no");
    if (!config.from_json("[1, 2"))  // refused; config is unchanged
        std::printf("incomplete text refused, config still %s\n", config.to_json().c_str());

    // Bytes from outside (here a copy of the image) are checked before use.
    const auto *bytes = static_cast<const unsigned char *>(status.data());
    std::vector<unsigned char> received(bytes, bytes + status.size());
    if (auto root = vormak::Field::check(received.data(), static_cast<uint32_t>(received.size()))) {
        std::printf("received image of %zu bytes: %s\n", received.size(), root->to_json().c_str());
    }
    received.resize(received.size() - 4);
    if (!vormak::Field::check(received.data(), static_cast<uint32_t>(received.size())))
        std::printf("truncated image refused\n");
    return 0;
}
