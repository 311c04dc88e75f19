#include "support/descriptorlimit.h"

#include <QList>
#include <sys/resource.h>
#include <unistd.h>

namespace descriptorlimit {
namespace {

// The descriptor limit that leaves this process `spare` new descriptors: a new
// descriptor takes the lowest free number, so the limit is the number that the one
// after them would get.
rlim_t limitLeaving(int spare)
{
    QList<int> probes;
    for (int i = 0; i <= spare; ++i)
        probes << ::dup(0);
    for (const int probe : std::as_const(probes))
        ::close(probe);
    return rlim_t(probes.last());
}

} // namespace

QString whyNot()
{
    return QString();
}

Lowered::Lowered(int spare)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    m_original = limit.rlim_cur;
    limit.rlim_cur = limitLeaving(spare);
    m_lowered = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

Lowered::~Lowered()
{
    restore();
}

void Lowered::restore()
{
    if (!m_lowered)
        return;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = rlim_t(m_original);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    m_lowered = false;
}

} // namespace descriptorlimit
