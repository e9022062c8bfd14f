#pragma once

#include <gtest/gtest.h>

#include <QLabel>
#include <QRect>
#include <QWidget>

#include <initializer_list>

#include "support/Printers.h"

// Where a form's designer put a control, in its parent; an empty size: the control
// sizes itself to its text.
struct DesignedPlace {
    const char* Name;
    QRect Designed;
};

// Each control stands at its designed place, whole inside its parent, and each
// label is wide enough for its text in the form's font.
inline void ExpectDesignedPlaces(const QWidget& form, std::initializer_list<DesignedPlace> places) {
    for (const DesignedPlace& place : places) {
        const auto* control = form.findChild<const QWidget*>(QString::fromLatin1(place.Name));
        ASSERT_NE(control, nullptr) << place.Name;
        const QRect shown = control->geometry();
        EXPECT_EQ(shown.topLeft(), place.Designed.topLeft()) << place.Name;
        if (!place.Designed.size().isEmpty()) {
            EXPECT_EQ(shown.size(), place.Designed.size()) << place.Name;
        }
        EXPECT_TRUE(control->parentWidget()->rect().contains(shown))
            << place.Name << " fits in its parent";
        if (const auto* label = qobject_cast<const QLabel*>(control)) {
            EXPECT_GE(shown.width(), label->fontMetrics().horizontalAdvance(label->text()))
                << place.Name;
        }
    }
}
