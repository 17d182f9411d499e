#include "norvd/version.h"
