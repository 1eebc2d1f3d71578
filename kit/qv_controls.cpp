#include "qv_common.h"
