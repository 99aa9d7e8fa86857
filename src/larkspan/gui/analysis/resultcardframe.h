#pragma once

#include <QFrame>
#include <QString>

class QLabel;

namespace larkspan {

// The panel of one result of the style check and the writing coach: a 4 px
// left border in the status colour, thin borders in the palette's mid colour
// elsewhere, and the palette's base colour behind it.
class ResultCardFrame : public QFrame {
    Q_OBJECT
public:
    explicit ResultCardFrame(const QString &colour, QWidget *parent = nullptr);

    // The "●" dot in this colour, 14 px wide.
    static QLabel *dot(const QString &colour);
    // A label in bold.
    static QLabel *boldLabel(const QString &text);
    // The text cut to `keep` characters and "…" when it is longer than `max`.
    static QString cut(const QString &text, int max, int keep);
};

} // namespace larkspan
