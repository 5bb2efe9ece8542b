// Floating-point code after MIPS16e code, for the check that a MIPS binary
// holds no floating-point instruction: the disassembler lists the constant
// pool of bracket() as text, "[.4.", and the check must still read on past
// it to the FPU's instructions of scaled().
__attribute__((mips16)) unsigned long bracket(void) { return 0x1234005bul; }

__attribute__((nomips16)) double scaled(double value, double factor) {
  return value * factor + 0.5;
}
