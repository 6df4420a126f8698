// Closed days go to the core's step records; a failing save loses that record and nothing else.
import { invoke } from '@framework';
import type { DailyRecord } from './activity';

export async function saveStepRecord(record: DailyRecord): Promise<boolean> {
  try {
    await invoke('save_steps', {
      date: record.date,
      steps: record.steps,
      peakScore: record.peakScore,
      activeMinutes: record.activeMinutes,
      hourlySteps: record.hourlySteps,
      providerMinutes: record.providerMinutes,
    });
    return true;
  } catch {
    return false;
  }
}
