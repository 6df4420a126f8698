// The monitor against the real Claude Code and Codex CLI in the situations of a working day (the
// cases of cases.mjs); prints and keeps the table of every case, tool and route.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import path from 'node:path';
import { CASES, ROUTES, TOOL_IDS, runAll, table, verdict } from './cases.mjs';
import { checkInstalled } from './tools.mjs';

const missing = checkInstalled();
const results = missing ? null : runAll(Number(process.env.WOBBIN_REALTOOLS_JOBS) || 13);
let printed = false;

test('the pinned tools are installed', () => {
  assert.equal(missing, null, missing);
});

for (const kase of CASES) {
  for (const tool of kase.tools ?? TOOL_IDS) {
    for (const route of ROUTES) {
      test(`${kase.id}, ${tool}, ${route === 'hooks' ? "the README's hooks" : 'the shipped descriptions'}: ${kase.title}: every phase reads right within one scan`, { skip: !!missing }, async (t) => {
        const all = await results;
        const r = all.find((x) => x.case === kase.id && x.tool === tool && x.route === route);
        if (!r) return t.skip('not chosen in WOBBIN_REALTOOLS_CASES');
        const shown = table(all);
        if (!printed) {
          printed = true;
          console.log(`${shown}\n`);
          if (process.env.WOBBIN_ARTEFACT_DIR) writeFileSync(path.join(process.env.WOBBIN_ARTEFACT_DIR, 'realtools', 'table.md'), shown + '\n');
        }
        assert.equal(r.error, undefined, `the run did not finish: ${r.error}`);
        assert.deepEqual(r.problems, [], `${tool} wrote files of another shape than this test knows:\n${r.problems.join('\n')}`);
        const wrong = kase.phases.filter((p) => !r.phases[p.key]?.right && !r.phases[p.key]?.cannotKnow).map((p) => `${p.name}: ${verdict(r.phases[p.key])}`);
        assert.deepEqual(wrong, [], 'phases read wrong');
        assert.equal(r.movement.spedUp, false, `the pet sped up after the turn: ${r.movement.atTurnEnd} then ${r.movement.fastestAfter}`);
      });
    }
  }
}
