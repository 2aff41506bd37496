#include <stdio.h>

#include "vormak/vormak.h"

int main(void)
{
    puts("blob tour: to be written");
    return 0;
}
