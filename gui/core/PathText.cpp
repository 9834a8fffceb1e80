/*
 * Handles paths as text: input is turned to forward slashes where Qt's path functions need them,
 * and the helpers that return a whole path put the platform's separators back.
 */
#include "gui/core/PathText.h"

#include <QDir>
#include <QRegularExpression>

namespace brisel::paths {

namespace {

bool isSeparator(QChar c) {
    return c == u'/' || c == QDir::separator();
}

} // namespace

QString normalise(const QString& path) {
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::fromNativeSeparators(path)));
}

QString join(const QString& first, const QString& second) {
    // An empty first part gives second unchanged; a separator added here would turn a relative
    // name into a rooted one.
    if (QDir::isAbsolutePath(QDir::fromNativeSeparators(second)) || first.isEmpty()) {
        return second;
    }
    if (isSeparator(first.back())) {
        return first + second;
    }
    return first + QDir::separator() + second;
}

QString currentDirectory() {
    return QDir::toNativeSeparators(QDir::currentPath());
}

bool staysInsideFolder(const QString& name) {
    if (name.startsWith(u'/') || name.startsWith(u'\\')) {
        return false;
    }
    if (name.size() >= 2 && name[1] == u':' && name[0].isLetter()) {
        return false;
    }
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    // Whole segments are compared, so "a/../b" is refused while "a..b" passes.
    return !name.split(separators).contains(QStringLiteral(".."));
}

} // namespace brisel::paths
