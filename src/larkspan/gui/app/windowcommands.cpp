#include "gui/app/windowcommands.h"

#include "gui/app/mainwindow.h"

#include <QAction>
#include <QMetaMethod>

namespace larkspan {

WindowCommands::WindowCommands(MainWindow &window) : QObject(&window), window(window) {}

int WindowCommands::findCommand(const char *command, int argumentCount) const {
    const QMetaObject *meta = metaObject();
    // Only the controller's own slots count, never QObject's.
    for (int i = WindowCommands::staticMetaObject.methodOffset(); i < meta->methodCount(); ++i) {
        const QMetaMethod method = meta->method(i);
        if (method.methodType() != QMetaMethod::Slot && method.methodType() != QMetaMethod::Method)
            continue;
        if (method.parameterCount() == argumentCount && method.name() == command)
            return i;
    }
    return -1;
}

bool WindowCommands::provides(const char *command, int argumentCount) const {
    return findCommand(command, argumentCount) >= 0;
}

bool WindowCommands::invoke(const char *command, const QVariantList &arguments) {
    return run(command, arguments, nullptr);
}

QVariant WindowCommands::call(const char *command, const QVariantList &arguments) {
    QVariant result;
    if (!run(command, arguments, &result))
        return {};
    return result;
}

bool WindowCommands::run(const char *command, const QVariantList &arguments, QVariant *result) {
    const int index = findCommand(command, int(arguments.size()));
    if (index < 0)
        return false;
    const QMetaMethod method = metaObject()->method(index);
    QVariantList converted = arguments;
    QGenericArgument generic[3];
    for (int i = 0; i < converted.size() && i < 3; ++i) {
        const QMetaType type = method.parameterMetaType(i);
        if (type != QMetaType::fromType<QVariant>())
            converted[i].convert(type);
        generic[i] = type == QMetaType::fromType<QVariant>() ? QGenericArgument("QVariant", &converted[i])
                                                              : QGenericArgument(type.name(), converted[i].constData());
    }
    if (result && method.returnMetaType().isValid() && method.returnMetaType() != QMetaType::fromType<void>()) {
        *result = QVariant(method.returnMetaType());
        return method.invoke(this, Qt::DirectConnection,
                             QGenericReturnArgument(method.returnMetaType().name(), result->data()), generic[0],
                             generic[1], generic[2]);
    }
    return method.invoke(this, Qt::DirectConnection, generic[0], generic[1], generic[2]);
}

void WindowCommands::markPending(QAction *action, const char *command) const {
    action->setEnabled(false);
    action->setProperty(PENDING_PROPERTY,
                        QString::fromLatin1(metaObject()->className()).section(QStringLiteral("::"), -1) +
                            QStringLiteral("::") + QString::fromLatin1(command));
}

void WindowCommands::bind(QAction *action, const char *command, const QVariantList &arguments) {
    if (!provides(command, int(arguments.size()))) {
        markPending(action, command);
        return;
    }
    connect(action, &QAction::triggered, this, [this, command, arguments] { invoke(command, arguments); });
}

void WindowCommands::bindToggled(QAction *action, const char *command) {
    if (!provides(command, 1)) {
        markPending(action, command);
        return;
    }
    connect(action, &QAction::triggered, this, [this, command](bool checked) { invoke(command, {checked}); });
}

} // namespace larkspan
