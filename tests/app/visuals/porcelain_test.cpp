// The porcelain tokens, the visualiser's porcelain ground and the VU dial's face.

#include <gtest/gtest.h>

#include <QGradient>

#include "app/visuals/porcelain_vu_cap.h"
#include "app/visuals/porcelain_vu_dial.h"
#include "recording_device.h"

namespace quill {
namespace {

// pick() maps its dark flag to a set, false to porcelain and true to lacquer. The two must also
// compare unequal, or the later tests against pick(dark) could not tell which set was used.
TEST(PorcelainVisualTokens, SetsAndGround) {
    EXPECT_EQ(PorcelainVisualTokens::pick(false), PorcelainVisualTokens::porcelain());
    EXPECT_EQ(PorcelainVisualTokens::pick(true), PorcelainVisualTokens::lacquer());
    EXPECT_FALSE(PorcelainVisualTokens::pick(false) == PorcelainVisualTokens::pick(true));
    // rgb() leaves the alpha out, so the translucent hairline can be compared with an opaque
    // colour. Its alpha is checked separately and with a tolerance, since QColor stores channels
    // as integers.
    EXPECT_EQ(PorcelainVisualTokens::porcelain().goldHairline.rgb(), QColor(176, 141, 87).rgb());
    EXPECT_NEAR(PorcelainVisualTokens::porcelain().goldHairline.alphaF(), 0.45, 1e-3);
    EXPECT_NEAR(PorcelainVisualTokens::lacquer().shadow.alphaF(), 0.6, 1e-3);

    // On light grounds the black flag changes nothing; on dark ones it replaces the faint gradient
    // from 12, 12, 13 to 5, 5, 5 with pure black at both ends.
    struct Case {
        bool light;
        bool black;
        QColor top;
        QColor bottom;
    } cases[] = {
        {true, true, QColor(251, 250, 247), QColor(236, 232, 223)},
        {true, false, QColor(251, 250, 247), QColor(236, 232, 223)},
        {false, true, QColor(0, 0, 0), QColor(0, 0, 0)},
        {false, false, QColor(12, 12, 13), QColor(5, 5, 5)},
    };
    for (const Case& c : cases) {
        const auto [top, bottom] = PorcelainVisualTokens::visualsGround(c.light, c.black);
        EXPECT_EQ(top, c.top) << c.light << c.black;
        EXPECT_EQ(bottom, c.bottom) << c.light << c.black;
    }
}

TEST(PorcelainVUDial, OnlyTheLightFaceIsGlazed) {
    for (bool dark : {false, true}) {
        const PorcelainVUDial dial{"VU", dark};
        testing::RecordingDevice device(200, 120);
        {
            QPainter painter(&device);
            dial.paintFace(painter, QRectF(0, 0, 200, 120));
        }
        // Stops the test here, because the indexing below needs both operations: the panel, then
        // the glaze over it.
        ASSERT_EQ(device.ops.size(), 2u);
        const QGradient* panel = device.ops[0].brush.gradient();
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->stops().front().second, PorcelainVisualTokens::pick(dark).panelTop);
        const QGradient* glaze = device.ops[1].brush.gradient();
        ASSERT_NE(glaze, nullptr);
        EXPECT_EQ(glaze->type(), QGradient::RadialGradient);
        // The dark dial paints its glaze too, but starting and ending at alpha 0, so the operation
        // count is two for both faces.
        EXPECT_NEAR(glaze->stops().front().second.alphaF(), dark ? 0.0 : 0.9, 1e-3);
        EXPECT_EQ(glaze->stops().back().second.alpha(), 0);
        EXPECT_EQ(dial.scaleInk(), PorcelainVisualTokens::pick(dark).text);
    }
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ((PorcelainVUDial{"VU", true}), (PorcelainVUDial{"VU", true}));
    EXPECT_FALSE((PorcelainVUDial{"VU", true}) == (PorcelainVUDial{"VU", false}));
}

TEST(PorcelainVUCap, ShadedInTheSetsCapColours) {
    for (bool dark : {false, true}) {
        testing::RecordingDevice device(14, 14);
        {
            QPainter painter(&device);
            PorcelainVUCap{dark}.paint(painter, QRectF(0, 0, 14, 14));
        }
        ASSERT_EQ(device.ops.size(), 1u);
        EXPECT_EQ(device.ops[0].path.boundingRect(), QRectF(0, 0, 14, 14));
        const QGradient* shade = device.ops[0].brush.gradient();
        ASSERT_NE(shade, nullptr);
        // Checking which end each colour is on makes swapped stops fail, even with the right two
        // colours.
        EXPECT_EQ(shade->stops().front().second, PorcelainVisualTokens::pick(dark).capLight);
        EXPECT_EQ(shade->stops().back().second, PorcelainVisualTokens::pick(dark).capDark);
    }
}

}  // namespace
}  // namespace quill
