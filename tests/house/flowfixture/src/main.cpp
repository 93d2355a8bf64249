#include "high/top.h"
#include "attic/old.h"
