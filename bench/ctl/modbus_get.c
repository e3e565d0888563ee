/* A C client of one read: the temperature register of station 1 with libmodbus, printed in
 * tenths. bench_get.sh compiles it and measures it beside tkv40ctl get temperature.
 * Usage: modbus_get DEVICE RATE */

#include <modbus.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: modbus_get DEVICE RATE\n");
        return 2;
    }
    modbus_t *ctx = modbus_new_rtu(argv[1], atoi(argv[2]), 'N', 8, 1);
    if (!ctx || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
        fprintf(stderr, "modbus_get: %s\n", modbus_strerror(errno));
        return 3;
    }
    uint16_t word = 0;
    const int n = modbus_read_registers(ctx, 0, 1, &word);
    modbus_close(ctx);
    modbus_free(ctx);
    if (n != 1) {
        fprintf(stderr, "modbus_get: %s\n", modbus_strerror(errno));
        return 4;
    }
    printf("%.1f\n", (int16_t)word / 10.0);
    return 0;
}
