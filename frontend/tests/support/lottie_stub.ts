// The vector player needs a real canvas when it loads, which the unit tests' document lacks; the
// tests that look at vector animations mock the player themselves.
const animation = { play() {}, destroy() {} };
export default { loadAnimation: () => animation };
