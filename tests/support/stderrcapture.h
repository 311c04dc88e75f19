/*
 * Points file descriptor 2 at a temporary file and later back at a saved duplicate, so output
 * written straight to the descriptor is caught as well as stdio's. lines() reads that file afresh
 * through a handle of its own, so it works both during the capture and after restore().
 */
#pragma once

#include <QFile>
#include <QStringList>
#include <QTemporaryFile>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

// Catches what the process writes to stderr while it lives, from any thread.
class StderrCapture
{
public:
    StderrCapture()
    {
        m_file.open();
        std::fflush(stderr);
        m_saved = ::dup(STDERR_FILENO);
        m_written = ::open(QFile::encodeName(m_file.fileName()).constData(), O_WRONLY);
        ::dup2(m_written, STDERR_FILENO);
    }
    ~StderrCapture() { restore(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    QStringList lines()
    {
        std::fflush(stderr);
        QFile written(m_file.fileName());
        // As text: Windows' line ends read as Linux's.
        if (!written.open(QIODevice::ReadOnly | QIODevice::Text))
            return {};
        return QString::fromUtf8(written.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        ::close(m_written);
        // Makes a second call do nothing, such as the destructor's after an explicit restore().
        m_saved = -1;
    }

private:
    QTemporaryFile m_file;
    int m_saved = -1;
    int m_written = -1;
};
