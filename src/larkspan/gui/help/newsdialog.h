#pragma once

#include "services/app/motdservice.h"

#include <QDialog>

class QVBoxLayout;

namespace larkspan {

class SettingsService;
class UserPrompts;

// The Messages window: one card per message, each to read later or mark as read.
class NewsDialog : public QDialog {
    Q_OBJECT
public:
    NewsDialog(const QList<MotdMessage> &messages, SettingsService &settings, UserPrompts &prompts,
               QWidget *parent = nullptr, const std::optional<QList<MotdMessage>> &only = {});

    // A body from the server keeps only simple formatting (paragraphs,
    // breaks, bold, italic, underline, lists and web links): no pictures,
    // styles or local resources.
    static QString sanitizeBody(const QString &body);

private:
    QWidget *makeCard(const MotdMessage &message);

    SettingsService &m_settings;
    UserPrompts &m_prompts;
};

} // namespace larkspan
