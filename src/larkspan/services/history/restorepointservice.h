#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace larkspan {

class SqliteConnection;

// One restore point as listing and creation report it.
struct RestorePointRecord {
    QString path;
    QString filename;
    QString label;
    QString createdAt; // local time, "yyyy-MM-dd HH:mm:ss"
    qint64 sizeBytes = 0;
    qint64 wordCount = 0;
    bool isMilestone = false;
    QString note;
};

// Whole-file copies of a manuscript, kept in restore_points/<file stem>
// beside it, each with a one-line JSON sidecar. Keeps nothing between calls:
// every operation is given the manuscript's path.
class RestorePointService {
public:
    static constexpr char FILE_SUFFIX[] = ".larkspan";
    static constexpr char UNDO_RESTORE_FILENAME[] = "undo_restore.larkspan";

    RestorePointService() = default;

    QString getRestorePointDirectory(const QString &manuscriptPath) const;

    // With `connection` (the open manuscript's), that connection is committed
    // and the copy is taken through SQLite's online backup; without one the
    // file is copied as it is on disk.
    RestorePointRecord createRestorePoint(const QString &manuscriptPath, const QString &label,
                                          SqliteConnection *connection = nullptr, qint64 wordCount = 0,
                                          bool isMilestone = false, const QString &note = {}) const;
    // Newest first; the undo point and hand-copied files are listed too.
    QList<RestorePointRecord> listRestorePoints(const QString &manuscriptPath) const;
    // Copies the point over the (closed) manuscript file.
    void restoreRestorePoint(const QString &manuscriptPath, const QString &restorePointPath) const;

    RestorePointRecord createUndoRestorePoint(const QString &manuscriptPath, SqliteConnection *connection = nullptr) const;
    QString getUndoRestorePointPath(const QString &manuscriptPath) const;
    bool hasUndoRestorePoint(const QString &manuscriptPath) const;
    void deleteUndoRestorePoint(const QString &manuscriptPath) const;

    void deleteRestorePoint(const QString &manuscriptPath, const QString &restorePointPath) const;
    // Removes the oldest unpinned points beyond the limits; returns the
    // removed paths, oldest first. Milestones and the undo point are pinned.
    QStringList pruneRestorePoints(const QString &manuscriptPath, qint64 maxTotalSizeBytes, qint64 maxPointCount,
                                   qint64 minKeepCount) const;
    // Sets the sidecar's displayLabel; an empty name falls back to the file name's label.
    void nameRestorePoint(const QString &restorePointPath, const QString &name) const;

    // The label as it appears in a point's file name.
    static QString sanitizeLabel(const QString &label);
    static RestorePointRecord readRecord(const QString &pointPath);

private:
    static void copyInto(const QString &manuscriptPath, SqliteConnection *connection, const QString &target);
};

} // namespace larkspan
