#include "support/descriptorlimit.h"

namespace descriptorlimit {

QString whyNot()
{
    return QStringLiteral("Windows sets no limit of sockets a process may hold that a test could lower");
}

Lowered::Lowered(int) {}

Lowered::~Lowered() = default;

void Lowered::restore() {}

} // namespace descriptorlimit
