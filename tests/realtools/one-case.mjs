// Runs one case of cases.mjs for one tool and route and writes its result as JSON:
//   node one-case.mjs <case> <tool> <route> <out.json>
import { writeFileSync } from 'node:fs';
import { CASES, runCase } from './cases.mjs';

const [id, tool, route, out] = process.argv.slice(2);
const kase = CASES.find((c) => c.id === id);
if (!kase) throw new Error(`no case ${id}`);
writeFileSync(out, JSON.stringify(await runCase(kase, tool, route)));
process.exit(0);
