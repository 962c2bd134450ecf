// Reads arbitrary bytes as JSON; whatever reads must write back to text that
// reads again to the same tree, under every writer.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <sstream>

#include "jdoc/container.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz-jdoc: %s\n", what);
        std::abort();
    }
}

void roundTrip(const jdoc::Container& c) {
    const jdoc::Value tree = c.Data();
    if (tree.IsNull()) {
        check(c.Bytes() == "{}", "null document must write {}");
        return;
    }
    const std::string texts[] = {c.Bytes(), c.EncodeJSON(), c.StringIndent("\t", "  ")};
    for (const std::string& text : texts) {
        auto [again, err] = jdoc::ParseJSON(text);
        check(!err, "written text does not read back");
        check(again.Data() == tree, "written text reads back to another tree");
    }
    check(!c.MsgPackBytes().empty(), "no MessagePack output");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto [c, err] = jdoc::ParseJSON(text); !err) roundTrip(c);
    else check(!c, "a failed read returned a Container");

    std::string_view buffer = text;
    auto [first, err] = jdoc::ParseJSONBuffer(buffer);
    check(buffer.size() <= text.size(), "buffer grew");
    if (!err) roundTrip(first);

    // The stream form reads the same value and leaves the same rest.
    std::istringstream in{std::string(text)};
    auto [fromStream, serr] = jdoc::ParseJSONBuffer(in);
    check(bool(serr) == bool(err), "stream and buffer disagree");
    if (!err) check(fromStream.Data() == first.Data(), "stream and buffer read different trees");
    std::string rest(std::istreambuf_iterator<char>(in), {});
    check(rest == buffer, "stream and buffer leave different rests");
    return 0;
}
