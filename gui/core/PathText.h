#pragma once
// Lexical path helpers shared by the settings store, the theme and the resource paths.
// Nothing here looks at the disk.

#include <QString>

namespace brisel::paths {

// Separators in the platform's form, repeated separators collapsed, "." dropped and ".."
// cancelling the segment before it.
QString normalise(const QString& path);

// One separator between the parts unless the first already ends in one; an absolute
// second part replaces the first.
QString join(const QString& first, const QString& second);

// The absolute current directory, in the platform's form.
QString currentDirectory();

// True for a relative name that stays below the folder it is joined to: no "..", no root,
// no drive letter.
bool staysInsideFolder(const QString& name);

} // namespace brisel::paths
