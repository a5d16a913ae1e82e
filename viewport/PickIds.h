// Id colours of the pick pass. A 1-based id n is spread over all four bytes of the RGBA8
// target (red lowest, alpha highest); blending is off in that pass, so the bytes come back
// exactly and every int-sized count of vertices, edges or faces has its own colour. Id 0
// (all zero, the clear colour) means nothing was hit.
#pragma once

#include "geometry/MathTypes.h"

#include <QtGlobal>

namespace kr {

inline Vec4 pickIdColour(quint32 id)
{
    return Vec4{float(id & 0xFFu) / 255.0f, float((id >> 8) & 0xFFu) / 255.0f,
                float((id >> 16) & 0xFFu) / 255.0f, float((id >> 24) & 0xFFu) / 255.0f};
}

// The id of a pixel read back as GL_RGBA bytes.
inline quint32 pickIdFromPixel(const uchar rgba[4])
{
    return quint32(rgba[0]) | (quint32(rgba[1]) << 8) | (quint32(rgba[2]) << 16) |
           (quint32(rgba[3]) << 24);
}

// The byte a colour channel becomes in an 8-bit normalised target (GL rounds to nearest).
inline uchar pickChannelByte(float channel)
{
    const float scaled = channel * 255.0f + 0.5f;
    return scaled <= 0.0f ? 0 : scaled >= 255.0f ? 255 : uchar(scaled);
}

} // namespace kr
