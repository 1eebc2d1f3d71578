#include "KitTestSupport.h"
