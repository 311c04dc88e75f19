#pragma once

#include <QString>

// The limit of descriptors a process may hold (RLIMIT_NOFILE on Linux,
// descriptorlimit_unix.cpp), lowered by a test to see the program run out of them.
// Windows has no such limit for sockets (descriptorlimit_win.cpp).
namespace descriptorlimit {

// Empty where the limit can be lowered; else why not, for QSKIP.
QString whyNot();

// While it lives, the process may open `spare` more descriptors and no more.
class Lowered
{
public:
    explicit Lowered(int spare);
    ~Lowered();
    Lowered(const Lowered&) = delete;
    Lowered& operator=(const Lowered&) = delete;

    bool isLowered() const { return m_lowered; }
    // Back to what it was, before the end of its life.
    void restore();

private:
    bool m_lowered = false;
    unsigned long long m_original = 0;
};

} // namespace descriptorlimit
