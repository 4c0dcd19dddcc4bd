#pragma once

#include <QDateTime>
#include <QString>

// One member of a listed WebDAV folder.
class QWebdavItem
{
public:
    QWebdavItem();
    QWebdavItem(const QString& path, const QString& name, const QString& ext, bool dirOrFile,
                const QDateTime& lastModified, quint64 size);

    bool isDir() const;
    QString path() const;
    QString name() const;
    QString ext() const;
    QDateTime lastModified() const;
    QString lastModifiedStr() const;
    quint64 size() const;

    // Folders first, then names in natural order without regard to case.
    bool operator<(const QWebdavItem& other) const;

private:
    bool m_dirOrFile = false;
    QString m_path;
    QString m_name;
    QString m_ext;
    QDateTime m_lastModified;
    QString m_lastModifiedStr;
    quint64 m_size = 0;
};
