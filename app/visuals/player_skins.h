#pragma once
// The four player skins painted with QPainter, each in a 380 x 300 frame whose top-left corner is the
// painter's origin (the gramophone's notes rise beyond it; nothing clips them). Every picture is a
// function of the values worked out in player_skin_values.h and of the icon or title; only the
// cassette's needles may be given apart, as its view eases them toward each new angle.

#include "app/visuals/player_skin_values.h"
#include "app/visuals/player_style.h"

#include <QImage>
#include <QPainter>
#include <QString>
#include <optional>
#include <string_view>

namespace quill {

struct PlayerSkinInputs {
    double time = 0;  // seconds since 2001-01-01 00:00 UTC
    double level = 0;
    bool playing = false;
    const QImage* icon = nullptr;  // none: nothing shown
    QString title;                 // the cassette's label
};

// Needle angles as drawn (left, right), when they differ from the values' targets.
struct NeedleAngles {
    double left = -45;
    double right = -43.2;
};

namespace PlayerSkins {
inline constexpr double width = 380;
inline constexpr double height = 300;

void paint(QPainter& painter, PlayerStyle style, const PlayerSkinInputs& inputs,
           std::optional<NeedleAngles> needles = std::nullopt);

void paintGramophone(QPainter& painter, const GramophoneValues& values, const QImage* icon);
void paintCassette(QPainter& painter, const CassetteValues& values, const QString& title);
void paintCD(QPainter& painter, const CDValues& values, const QImage* icon);
void paintLaserDisc(QPainter& painter, const LaserDiscValues& values, const QImage* icon);

// Shared parts.
inline constexpr double keyWidth = 48;
inline constexpr double keyHeight = 26;
// A transport key laid out at `topLeft`; drawn 3 points lower while down.
void paintDeckKey(QPainter& painter, QPointF topLeft, std::string_view symbol, bool down);
// Face, the print turned by `spinTurn` degrees, rim.
void paintOpticalDisc(QPainter& painter, QPointF centre, double diameter, double spinTurn, const QImage* icon);
// The font asked for as "Marker Felt"; an installed face stands in where it is missing.
QFont markerFont(double size);
}  // namespace PlayerSkins

}  // namespace quill
