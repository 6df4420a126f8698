import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { CORE_TEXTS, coreText } from '../src/texts/core_texts';

// The tests run in the pages' folder.
const MONITOR = resolve(process.cwd(), '../src/monitor');

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return sourceFiles(path);
    return /\.(cpp|h)$/.test(name) ? [path] : [];
  });
}

// Every string literal of the monitor's sources that holds a Chinese character.
function chineseLiterals(): { file: string; text: string }[] {
  const found: { file: string; text: string }[] = [];
  for (const file of sourceFiles(MONITOR)) {
    for (const m of readFileSync(file, 'utf8').matchAll(/"((?:[^"\\\n]|\\.)*)"/g)) {
      if (/[\u4e00-\u9fff]/.test(m[1])) found.push({ file: file.slice(MONITOR.length + 1), text: m[1] });
    }
  }
  return found;
}

// Literals that are not whole texts: words the core searches its own readings for, and the git
// summary's pattern with its optional tails (the table has it without them, and the tails apart).
const NOT_WRITTEN_WHOLE = new Set(['冲突', '删除', '配置文件', ' / 配置 ', ' / 关键文件 ', '工作区 {} 个改动：暂存 {} / 未暂存 {} / 删除 {}{}{}']);

describe('the core texts table', () => {
  it('holds every text the monitor writes', () => {
    const keys = new Set(CORE_TEXTS.map((e) => e.zh));
    const missing = chineseLiterals().filter((l) => !keys.has(l.text) && !NOT_WRITTEN_WHOLE.has(l.text));
    expect(missing).toEqual([]);
  });

  it('fills as many values in English as the core does in Chinese', () => {
    const holes = (s: string) => s.split('{}').length - 1;
    const wrong = CORE_TEXTS.filter(
      (e) => holes(e.en) !== holes(e.zh) || (e.enOne !== undefined && holes(e.enOne) !== holes(e.zh)) || /[\u4e00-\u9fff]/.test(e.en),
    );
    expect(wrong).toEqual([]);
  });

  it.each([
    ['现在先别频繁切任务，等这一轮信号收束。', 'Avoid switching tasks for now; let this round of signals settle.'],
    ['有 1 个任务在等你确认。', '1 task is waiting for your confirmation.'],
    ['有 3 个任务在等你确认。', '3 tasks are waiting for your confirmation.'],
    ['等待用户确认 · wobbin-demo', 'Waiting for your confirmation · wobbin-demo'],
    ['wobbin-demo 在等确认', 'wobbin-demo is waiting for confirmation'],
    ['工具执行失败：Bash', 'Tool failed: Bash'],
    // a joined summary whose parts are texts of their own
    ['在忙：wobbin-demo · AI Claude Code+Codex CLI', 'Busy: wobbin-demo · AI Claude Code+Codex CLI'],
    ['终端活动：2 个匹配进程，CPU 3.5%', 'Terminal activity: 2 matching processes, CPU 3.5%'],
    ['工作区 5 个改动：暂存 1 / 未暂存 4 / 删除 0', 'Working tree: 5 changes: 1 staged / 4 unstaged / 0 deleted'],
    [
      '工作区 5 个改动：暂存 1 / 未暂存 4 / 删除 0 / 配置 2 / 关键文件 package.json, Cargo.toml',
      'Working tree: 5 changes: 1 staged / 4 unstaged / 0 deleted / 2 configuration / key files package.json, Cargo.toml',
    ],
    ['监控源状态：活跃 1，空闲 2，降级 0，失联 0，跳过 1。', 'Monitor sources: 1 active, 2 idle, 0 degraded, 0 unavailable, 1 skipped.'],
    // a tool's own words and texts the table lacks come as they are
    ['Fix the login form', 'Fix the login form'],
    ['一段新的说明', '一段新的说明'],
    ['', ''],
  ])('shows %j in English as %j', (zh, en) => {
    expect(coreText(zh, false)).toBe(en);
  });

  it('leaves the Chinese page and odd values alone', () => {
    expect(coreText('有 1 个任务在等你确认。', true)).toBe('有 1 个任务在等你确认。');
    expect(coreText(null, false)).toBe('');
    expect(coreText(undefined, true)).toBe('');
  });

  it('reads a long text from outside without nesting without end', () => {
    const deep = `${'在忙：'.repeat(50)}x`;
    expect(coreText(deep, false).startsWith('Busy: Busy: Busy: Busy: 在忙：')).toBe(true);
    const long = `${'a · '.repeat(3000)}b`;
    expect(coreText(long, false)).toBe(long);
  });
});
