// A disk that stalls, for a program loaded with this library in LD_PRELOAD: each fsync
// and fdatasync waits VEXLO_STALL_SECONDS (10 if unset) before it goes to the disk, as on
// a USB stick or a network home folder that has stopped answering. write() stays as fast
// as ever, so what the program wrote is there; only making it last takes long. The wait
// is a plain sleep, so that the process can still end while a thread is in it.
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>

namespace {

void stall()
{
    const char* seconds = std::getenv("VEXLO_STALL_SECONDS");
    timespec left{seconds ? std::atoi(seconds) : 10, 0};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

template <typename Call>
Call next(const char* name)
{
    return reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int fsync(int fd)
{
    stall();
    static const auto real = next<int (*)(int)>("fsync");
    return real(fd);
}

extern "C" int fdatasync(int fd)
{
    stall();
    static const auto real = next<int (*)(int)>("fdatasync");
    return real(fd);
}
