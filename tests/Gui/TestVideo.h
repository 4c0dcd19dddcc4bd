#pragma once

#include <QString>

namespace quelto::test {

// Makes a video of the test picture with gst-launch-1.0: 20 s at 10 frames a
// second, 160 x 120, Theora in Ogg, every frame a key frame so that every
// seek lands where it was asked to. Returns its path; empty with the reason
// in `whyNot` (starting with "Not run:" when the tool is missing).
QString makeTestVideo(const QString& folder, QString* whyNot);

constexpr int kTestVideoMs = 20000;

} // namespace quelto::test
