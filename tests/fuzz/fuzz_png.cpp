// PNG decoding into a texture: libpng's checks and ours, then the texture, its region and
// a blit from it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "display/texture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<unsigned char> block;
    if (!DecodePngToDib(data, size, block)) return 0;
    Texture texture;
    if (!texture.LoadDib(std::move(block))) return 0;
    if (texture.Width() <= 0 || texture.Height() <= 0) std::abort();
    texture.BuildRegion();
    if (MergeRowRuns(texture.RowRuns()) != texture.GetRegion()) std::abort();
    platform::Image target;
    target.Resize(7, 5);
    texture.Blit(target, -3, 2);
    texture.AsImage();
    return 0;
}
