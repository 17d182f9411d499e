#include "chain/params.h"
