/*
 * Fills a MapWriter with random figures, then random labels, all drawn from one seeded generator.
 * Each draw advances that shared generator, so adding, removing or moving one changes everything
 * generated after it.
 */
#include <QRandomGenerator>

#include <cmath>
#include <numbers>

#include "Maps.h"

namespace {

const uint16_t FigureStyles[] = {0, 3, 9, 26, 28, 31, 35, 37, 44, 58, 61};

// A margin of 50 gives coordinates from 50 up to, but not including, 9950.
QPointF RandomPoint(QRandomGenerator& random, double margin = 0) {
    return {margin + random.bounded(10000.0 - 2 * margin),
            margin + random.bounded(10000.0 - 2 * margin)};
}

// Mostly buildings; then blocks, streets and a few large areas, as a city has them.
void RandomFigure(MapWriter& map, QRandomGenerator& random) {
    const int kind = random.bounded(100);
    const uint16_t style = FigureStyles[random.bounded(int(std::size(FigureStyles)))];
    // The margin holds only for the starting point; a shape may reach past the rectangle's edge.
    const QPointF origin = RandomPoint(random, 50);
    if (kind < 80) {
        const double w = 10 + random.bounded(50.0), h = 10 + random.bounded(50.0);
        map.Figure(style, {origin, origin + QPointF(w, 0), origin + QPointF(w, h),
                           origin + QPointF(0, h), origin});
    } else if (kind < 99) {
        QList<QPointF> line{origin};
        // The limit is drawn anew on each pass: two segments are certain and nine the most, so a
        // line has 3 to 10 points.
        for (int i = 0; i < 2 + random.bounded(8); ++i) {
            line.append(line.back() +
                        QPointF(random.bounded(600.0) - 300, random.bounded(600.0) - 300));
        }
        map.Figure(style, line, kkLine);
    } else {
        QList<QPointF> area;
        const double radius = 100 + random.bounded(700.0);
        const int corners = 6 + random.bounded(20);
        for (int i = 0; i < corners; ++i) {
            const double a = 2 * std::numbers::pi * i / corners;
            // The angle only grows and the distance stays between 0.7 and 1 of the radius, so the
            // outline is uneven but never crosses itself.
            area.append(origin +
                        QPointF(std::cos(a), std::sin(a)) * radius * (0.7 + random.bounded(0.3)));
        }
        area.append(area.front());
        map.Figure(style, area);
    }
}

}  // namespace

MapWriter SizedMap(int figures, int labels, uint32_t seed) {
    QRandomGenerator random(seed);
    MapWriter map;
    for (int i = 0; i < figures; ++i) {
        RandomFigure(map, random);
    }
    const QString letters = QStringLiteral("абвгдежзиклмнопрстуфхцчшэюя");
    for (int i = 0; i < labels; ++i) {
        QString text = QStringLiteral("улица ");
        // 4 to 13 letters follow the six characters of the prefix.
        for (int n = 4 + random.bounded(10); n > 0; --n) {
            text += letters[random.bounded(int(letters.size()))];
        }
        // Angles from -90 to just under 90 keep the text from running upside down.
        map.Label(RandomPoint(random, 200), random.bounded(180.0) - 90, 10 + random.bounded(40.0),
                  text);
    }
    return map;
}
