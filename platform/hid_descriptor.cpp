#include "platform/hid_descriptor.h"

#include <algorithm>
#include <map>
#include <vector>

namespace platform::hid {
namespace {

struct Globals {
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint8_t reportId = 0;
};

struct Kind {
    std::map<uint8_t, uint32_t> bits;  // per report ID
    int buttons = 0;
    int values = 0;
    int indices = 0;

    void add(const Globals& g, uint32_t flags) {
        bits[g.reportId] += g.reportSize * g.reportCount;
        if (flags & 1) return;  // constant padding is no capability
        (g.reportSize == 1 ? buttons : values) += 1;
        indices += static_cast<int>(g.reportCount);
    }
    // Bytes of the longest report, with the report ID byte that is always counted.
    int length() const {
        uint32_t most = 0;
        for (auto& [id, n] : bits) most = std::max(most, n);
        return most == 0 ? 0 : static_cast<int>((most + 7) / 8) + 1;
    }
};

}  // namespace

Caps parseReportDescriptor(const uint8_t* desc, size_t len) {
    Caps caps;
    Kind in, out, feature;
    Globals g;
    std::vector<Globals> stack;
    size_t i = 0;
    while (i < len) {
        uint8_t prefix = desc[i++];
        if (prefix == 0xFE) {  // long item: size, tag, data
            if (i >= len) break;
            i += 2 + desc[i];
            continue;
        }
        size_t size = prefix & 3;
        if (size == 3) size = 4;
        if (i + size > len) break;
        uint32_t value = 0;
        for (size_t k = 0; k < size; ++k) value |= uint32_t(desc[i + k]) << (8 * k);
        i += size;
        int type = (prefix >> 2) & 3;
        int tag = prefix >> 4;
        if (type == 0) {
            switch (tag) {
            case 0x8: in.add(g, value); break;
            case 0x9: out.add(g, value); break;
            case 0xB: feature.add(g, value); break;
            case 0xA: ++caps.numLinkCollectionNodes; break;
            }
        } else if (type == 1) {
            switch (tag) {
            case 0x7: g.reportSize = value; break;
            case 0x8: g.reportId = static_cast<uint8_t>(value); break;
            case 0x9: g.reportCount = value; break;
            case 0xA: stack.push_back(g); break;
            case 0xB:
                if (!stack.empty()) {
                    g = stack.back();
                    stack.pop_back();
                }
                break;
            }
        }
    }
    caps.inputLen = in.length();
    caps.outputLen = out.length();
    caps.featureLen = feature.length();
    caps.numInputButtonCaps = in.buttons;
    caps.numInputValueCaps = in.values;
    caps.numInputDataIndices = in.indices;
    caps.numOutputButtonCaps = out.buttons;
    caps.numOutputValueCaps = out.values;
    caps.numOutputDataIndices = out.indices;
    caps.numFeatureButtonCaps = feature.buttons;
    caps.numFeatureValueCaps = feature.values;
    caps.numFeatureDataIndices = feature.indices;
    return caps;
}

}  // namespace platform::hid
