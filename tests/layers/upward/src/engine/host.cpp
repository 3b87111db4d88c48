// The engine asking the host itself, which the session should bring.
#include <unistd.h>

std::string station() {
    char name[64];
    gethostname(name, sizeof name);
    return name;
}
