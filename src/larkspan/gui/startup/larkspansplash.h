#pragma once

#include <QColor>
#include <QList>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace larkspan {

// The start-up window: a card that paints the product name, the version
// line, an animated bar and one row per start-up check.
class LarkspanSplash : public QWidget {
    Q_OBJECT
public:
    static constexpr int WIDTH = 580;
    static constexpr int HEIGHT = 600;
    static constexpr int ROW_HEIGHT = 24;
    static constexpr int BAR_GAP_ABOVE = 12;
    static constexpr int LIST_TOP_OFFSET = 24;
    static constexpr int DISMISS_DELAY_MIN_MS = 1800;
    static constexpr int DISMISS_DELAY_MAX_MS = 2200;

    struct Check {
        QString key;
        QString label;
        QString status = QStringLiteral("pending");
        QString detail;
        QString source;
    };

    explicit LarkspanSplash(const QString &versionString, const QString &iconPath = {}, QWidget *parent = nullptr);

    void addCheck(const QString &key, const QString &label);
    void setCheck(const QString &key, const QString &status, const QString &detail = {}, const QString &source = {});
    void finish(std::function<void()> onDismiss);

    // Tests shorten the pause before the window goes (min = max = 0).
    void setDismissDelayRange(int minMs, int maxMs);

    const QList<Check> &checks() const { return m_checks; }
    bool hasIcon() const { return !m_icon.isNull(); }
    int nameTop() const { return m_icon.isNull() ? 60 : 28 + m_icon.height() + 12; }
    int firstRowTop() const { return nameTop() + 64 + BAR_GAP_ABOVE + LIST_TOP_OFFSET; }
    // Detail text as painted: elided to the detail column.
    QString elidedDetail(const QString &detail) const;
    static QColor statusColor(const QString &status);
    static QColor sourceColor(const QString &source);
    static QString statusIcon(const QString &status, int spinnerFrame);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void tick();
    void dismiss();
    void loadIcon(const QString &iconPath);

    QString m_version;
    QPixmap m_icon;
    QList<Check> m_checks;
    int m_spinner = 0;
    double m_barOffset = 0.0;
    std::function<void()> m_onDismiss;
    QTimer m_animation;
    int m_dismissMin = DISMISS_DELAY_MIN_MS;
    int m_dismissMax = DISMISS_DELAY_MAX_MS;
};

} // namespace larkspan
