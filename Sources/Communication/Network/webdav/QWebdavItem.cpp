/*
 * Holds the values of one listed entry and gives the order in which QWebdavDirParser sorts its
 * list.
 */
#include "Communication/Network/webdav/QWebdavItem.h"

#include "Communication/Network/webdav/QNaturalSort.h"

QWebdavItem::QWebdavItem() = default;

// The display text is built once, here; it stays empty for an invalid time. lastModified() still
// returns the time as it was passed in, without the change to local time.
QWebdavItem::QWebdavItem(const QString& path, const QString& name, const QString& ext, bool dirOrFile,
                         const QDateTime& lastModified, quint64 size)
    : m_dirOrFile(dirOrFile)
    , m_path(path)
    , m_name(name)
    , m_ext(ext)
    , m_lastModified(lastModified)
    , m_size(size)
{
    // A time read as UTC is shown in the local time of this host.
    if (m_lastModified.isValid())
        m_lastModifiedStr = m_lastModified.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm"));
}

bool QWebdavItem::isDir() const
{
    return m_dirOrFile;
}
QString QWebdavItem::path() const
{
    return m_path;
}
QString QWebdavItem::name() const
{
    return m_name;
}
QString QWebdavItem::ext() const
{
    return m_ext;
}
QDateTime QWebdavItem::lastModified() const
{
    return m_lastModified;
}
QString QWebdavItem::lastModifiedStr() const
{
    return m_lastModifiedStr;
}
quint64 QWebdavItem::size() const
{
    return m_size;
}

bool QWebdavItem::operator<(const QWebdavItem& other) const
{
    // The kind decides first, so a folder "z" comes before a file "a"; names are compared only
    // between entries of one kind.
    if (m_dirOrFile != other.m_dirOrFile)
        return m_dirOrFile;
    return QNaturalSort::naturalCompare(m_name.toLower(), other.m_name.toLower(), Qt::CaseInsensitive) < 0;
}
