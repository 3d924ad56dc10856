// The floor a no-op run cannot beat: walk every folder of the given trees and
// stat every file once.
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

static long long g_files = 0;

static void walk(int parent, const char* name)
{
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0)))
            continue;
        struct stat st;
        if (::fstatat(fd, e->d_name, &st, 0) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            walk(fd, e->d_name);
        else
            ++g_files;
    }
    ::closedir(dir);
}

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        walk(AT_FDCWD, argv[i]);
    std::printf("%lld files\n", g_files);
    return 0;
}
