import { createPinia, setActivePinia } from 'pinia';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { buildPeerStrip, useSocialStore, type SocialPeer } from '../src/stores/social';

const peer = (peerId: string, dailySteps: number, extra: Partial<SocialPeer> = {}): SocialPeer => ({
  peerId,
  nickname: peerId,
  dailySteps,
  activityScore: 10,
  movementState: 'walk',
  petSkin: 'tiko',
  isOnline: true,
  ...extra,
});

describe('social store', () => {
  beforeEach(() => {
    setActivePinia(createPinia());
    vi.useFakeTimers();
    vi.setSystemTime(1_700_000_000_000);
  });
  afterEach(() => vi.useRealTimers());

  it('starts empty and not connected', () => {
    const social = useSocialStore();
    expect(social.peers.size).toBe(0);
    expect(social.isConnected).toBe(false);
    expect(social.onlinePeers).toEqual([]);
  });

  it('keeps a copy of an online peer with the time it was heard, and cleans its texts', () => {
    const social = useSocialStore();
    const sent = peer('a', 5, { nickname: 'abcdefghijklmnopqrstuvwxy', movementState: 'dance' });
    social.updatePeer(sent);
    const kept = social.peers.get('a')!;
    expect(kept.nickname).toBe('abcdefghijklmnopqrst');
    expect(kept.movementState).toBe('idle');
    expect(kept.lastSeen).toBe(1_700_000_000_000);
    // The caller's record is left as it was.
    expect(sent.nickname).toHaveLength(25);
    expect(sent.movementState).toBe('dance');
  });

  it('cuts a nickname by whole characters and gives a missing one as empty', () => {
    const social = useSocialStore();
    social.updatePeer(peer('a', 1, { nickname: '🐹'.repeat(21) }));
    social.updatePeer(peer('b', 1, { nickname: undefined as unknown as string }));
    expect(social.peers.get('a')!.nickname).toBe('🐹'.repeat(20));
    expect(social.peers.get('b')!.nickname).toBe('');
  });

  it('replaces a peer by its id, removes it when it goes offline, and ranks the online ones', () => {
    const social = useSocialStore();
    social.updatePeer(peer('a', 10));
    social.updatePeer(peer('b', 30));
    social.updatePeer(peer('c', 20));
    vi.setSystemTime(1_700_000_001_000);
    social.updatePeer(peer('a', 40, { movementState: 'sprint' }));
    expect(social.onlinePeers.map((p) => p.peerId)).toEqual(['a', 'b', 'c']);
    expect(social.peers.get('a')).toMatchObject({ dailySteps: 40, movementState: 'sprint', lastSeen: 1_700_000_001_000 });
    expect(social.leaderboard.map((p) => p.peerId)).toEqual(['a', 'b', 'c']);
    social.updatePeer(peer('b', 30, { isOnline: false }));
    expect([...social.peers.keys()]).toEqual(['a', 'c']);
    social.isConnected = true;
    social.clearAll();
    expect(social.peers.size).toBe(0);
    expect(social.isConnected).toBe(false);
  });
});

describe('peer strip', () => {
  it('is empty with no peers', () => {
    const strip = buildPeerStrip([], 100);
    expect(strip).toMatchObject({ visibleAhead: [], visibleBehind: [], overflowAhead: null, overflowBehind: null });
    expect(strip.hasPeers).toBe(false);
    expect([strip.aheadWidth, strip.behindWidth]).toEqual([0, 0]);
  });

  it('shares five places between the sides and puts the rest into overflow groups', () => {
    const own = 100;
    const ahead = [150, 110, 130, 170, 120].map((s, i) => peer(`a${i}`, s));
    const behind = [40, 100, 90].map((s, i) => peer(`b${i}`, s));
    const strip = buildPeerStrip([...ahead, ...behind], own);
    expect(strip.visibleAhead.map((e) => [e.peer.dailySteps, e.stepDelta, e.scale])).toEqual([
      [110, 10, 0.5],
      [120, 20, expect.closeTo(0.45, 10)],
      [130, 30, expect.closeTo(0.4, 10)],
      [150, 50, expect.closeTo(0.35, 10)],
    ]);
    expect(strip.overflowAhead).toEqual({ count: 1, peers: [ahead[3]] });
    // A peer with as many steps as the pet stands behind it, nearest first.
    expect(strip.visibleBehind.map((e) => [e.peer.peerId, e.stepDelta, e.scale])).toEqual([['b1', 0, 0.5]]);
    expect(strip.overflowBehind?.peers.map((p) => p.peerId)).toEqual(['b2', 'b0']);
    expect(strip.aheadWidth).toBe(24 + 22 + 19 + 17 + 6 + 2 + 38);
    expect(strip.behindWidth).toBe(24 + 2 + 38);
    expect(strip.hasPeers).toBe(true);
  });

  it.each([
    // [ahead steps, behind steps, ahead shown, behind shown, ahead width, behind width]
    [[20], [], 1, 0, 24, 0],
    [[20, 30], [5], 2, 1, 24 + 17 + 2, 24],
    [[20, 30, 40, 50, 60, 70], [], 5, 0, 24 + 22 + 20 + 19 + 17 + 8 + 2 + 38, 0],
    [[20], [1, 2, 3, 4, 5, 6], 1, 4, 24, 24 + 22 + 19 + 17 + 6 + 2 + 38],
  ])('ahead %j, behind %j: %i and %i shown', (aheadSteps, behindSteps, aShown, bShown, aWidth, bWidth) => {
    const online = [...aheadSteps, ...behindSteps].map((s, i) => peer(`p${i}`, s));
    const strip = buildPeerStrip(online, 10);
    expect([strip.visibleAhead.length, strip.visibleBehind.length]).toEqual([aShown, bShown]);
    expect([strip.aheadWidth, strip.behindWidth]).toEqual([aWidth, bWidth]);
  });
});
