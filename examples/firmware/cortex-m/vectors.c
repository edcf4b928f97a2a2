/*
 * vectors.c - the vector table of a Cortex-M, for newlib's start-up code
 * (rdimon's crt0), which brings none. The core reads its first two words
 * at reset: the initial stack pointer and the address of the reset handler,
 * crt0's _start. Every fault stops in a loop of its own, where a debugger
 * shows which one it was.
 */
extern void _start(void);
extern char __stack[];

static void hard_fault(void) {
    for (;;) {
    }
}

static void other_exception(void) {
    for (;;) {
    }
}

/* An entry: the stack's address (the first) or a handler (the rest). */
typedef union {
    char *stack;
    void (*handler)(void);
} vector;

__attribute__((section(".vectors"), used)) const vector vector_table[16] = {
    {.stack = __stack},
    {.handler = _start},          /* reset */
    {.handler = other_exception}, /* NMI */
    {.handler = hard_fault},      /* HardFault */
    {.handler = other_exception}, /* MemManage */
    {.handler = other_exception}, /* BusFault */
    {.handler = other_exception}, /* UsageFault */
    {0},
    {0},
    {0},
    {0},
    {.handler = other_exception}, /* SVCall */
    {.handler = other_exception}, /* DebugMonitor */
    {0},
    {.handler = other_exception}, /* PendSV */
    {.handler = other_exception}, /* SysTick */
};
