#pragma once

#include <QString>

class QLabel;

namespace larkspan {

// Theme-aware colours and small pieces of the frame every area draws with.
bool isDarkTheme();
QString readOnlyTint();
QString readOnlyMutedText();
QLabel *panelHeader(const QString &text);
// A rich-text indicator: a filled circle, green when on and grey when off, then the name.
void setIntegrationStatus(QLabel *label, const QString &name, bool on, const QString &tooltip);

} // namespace larkspan
