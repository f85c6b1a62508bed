// The user's filters: records read from their rows and the test of a message against them.
import { RE2JS } from 're2js';
import type { RuleRow } from '../db/rules';
import type { MessageSummary } from '../types/ipc';

export type RuleField = 'from' | 'to' | 'subject' | 'hasAttachment' | 'isBulk';
export type RuleOp = 'contains' | 'equals' | 'regex' | 'is';
export type RuleActionType = 'move_to' | 'mark_read' | 'star' | 'important' | 'trash';

export interface RuleCondition {
  field: RuleField | string;
  op: RuleOp | string;
  value: string | boolean;
}

export interface RuleAction {
  type: RuleActionType | string;
  folderPath?: string;
}

export interface Rule {
  id: number;
  accountId: number | null;
  name: string;
  enabled: boolean;
  sortOrder: number;
  conditions: RuleCondition[];
  actions: RuleAction[];
}

export const FIELD_LABELS: [RuleField, string][] = [
  ['from', 'From'],
  ['to', 'To'],
  ['subject', 'Subject'],
  ['hasAttachment', 'Has attachment'],
  ['isBulk', 'Is newsletter'],
];

export const OP_LABELS: [RuleOp, string][] = [
  ['contains', 'contains'],
  ['equals', 'equals'],
  ['regex', 'matches regex'],
  ['is', 'is'],
];

export const ACTION_LABELS: [RuleActionType, string][] = [
  ['move_to', 'Move to folder'],
  ['mark_read', 'Mark as read'],
  ['star', 'Star'],
  ['important', 'Mark important'],
  ['trash', 'Move to Trash'],
];

/** A regular expression sees at most this much of a message's text. */
export const REGEX_INPUT_LIMIT = 2000;

function readList<T>(json: string): T[] {
  try {
    const parsed: unknown = JSON.parse(json);
    return Array.isArray(parsed) ? (parsed.filter((x) => typeof x === 'object' && x !== null) as T[]) : [];
  } catch {
    return [];
  }
}

export function ruleFromRow(row: RuleRow): Rule {
  return {
    id: row.id,
    accountId: row.account_id,
    name: row.name,
    enabled: row.enabled === 1,
    sortOrder: row.sort_order,
    conditions: readList<RuleCondition>(row.conditions_json),
    actions: readList<RuleAction>(row.actions_json),
  };
}

/** Lengths read from the stored JSON (0 when it cannot be read), for the rules list. */
export function storedCount(json: string): number {
  try {
    const parsed: unknown = JSON.parse(json);
    return Array.isArray(parsed) ? parsed.length : 0;
  } catch {
    return 0;
  }
}

function fieldValue(summary: MessageSummary, field: string): string | boolean | undefined {
  switch (field) {
    case 'from':
      return (summary.from ?? '').toLowerCase();
    case 'to':
      return (summary.to ?? []).join(', ').toLowerCase();
    case 'subject':
      return (summary.subject ?? '').toLowerCase();
    case 'hasAttachment':
      return summary.hasAttachments === true;
    case 'isBulk':
      return summary.isBulk === true;
    default:
      return undefined;
  }
}

// Patterns run on the page's only thread, so they run on a linear-time engine (RE2): no pattern can backtrack
// for hours. It has no backreferences or lookaround, which is what it refuses of the usual syntax.
function compilePattern(pattern: string): RE2JS | string {
  const reason = (e: unknown) => (e instanceof Error ? e.message : String(e));
  try {
    return RE2JS.compile(pattern, RE2JS.CASE_INSENSITIVE);
  } catch (e) {
    // The engine words its reason about the pattern with its case flag prefixed; the user's own reads better.
    try {
      RE2JS.compile(pattern);
    } catch (plain) {
      return reason(plain);
    }
    return reason(e);
  }
}

/** The engine's reason for refusing a pattern, or null when it compiles. */
export function patternProblem(pattern: string): string | null {
  const compiled = compilePattern(pattern);
  return typeof compiled === 'string' ? compiled : null;
}

export type ConditionTest = (summary: MessageSummary) => boolean;

const never: ConditionTest = () => false;

/** One condition made ready to test many messages: a regex is compiled here, once; a refused one is reported. */
export function compileCondition(condition: RuleCondition, refused?: (reason: string) => void): ConditionTest {
  const { field, op, value } = condition;
  if (!FIELD_LABELS.some(([f]) => f === field)) return never;
  switch (op) {
    case 'contains':
    case 'equals': {
      if (typeof value !== 'string') return never;
      const wanted = value.toLowerCase();
      return (s) => {
        const v = fieldValue(s, field);
        return typeof v === 'string' && (op === 'contains' ? v.includes(wanted) : v === wanted);
      };
    }
    case 'regex': {
      if (typeof value !== 'string') return never;
      const compiled = compilePattern(value);
      if (typeof compiled === 'string') {
        refused?.(compiled);
        return never;
      }
      return (s) => {
        const v = fieldValue(s, field);
        return typeof v === 'string' && compiled.test(v.slice(0, REGEX_INPUT_LIMIT));
      };
    }
    case 'is':
      return (s) => {
        const v = fieldValue(s, field);
        if (typeof v === 'boolean') return v === (value === true || value === 'true');
        return typeof v === 'string' && v === value;
      };
    default:
      return never;
  }
}

export function conditionHolds(summary: MessageSummary, condition: RuleCondition): boolean {
  return compileCondition(condition)(summary);
}

export interface CompiledRule {
  rule: Rule;
  tests: ConditionTest[];
  /** Its patterns that the engine refused (they never match), each with the engine's reason. */
  refused: { pattern: string; reason: string }[];
}

export function compileRule(rule: Rule): CompiledRule {
  const refused: CompiledRule['refused'] = [];
  const tests = rule.conditions.map((c) => compileCondition(c, (reason) => refused.push({ pattern: String(c.value), reason })));
  return { rule, tests, refused };
}

export function compiledRuleMatches(compiled: CompiledRule, summary: MessageSummary): boolean {
  return compiled.rule.enabled && compiled.tests.length > 0 && compiled.tests.every((t) => t(summary));
}

export function ruleMatches(summary: MessageSummary, rule: Rule): boolean {
  return compiledRuleMatches(compileRule(rule), summary);
}

/** A move into the folder the message is in would only give it a new UID (and run the rules again). */
export function isSameFolder(destination: string, folderPath: string): boolean {
  if (destination === folderPath) return true;
  return destination.toUpperCase() === 'INBOX' && folderPath.toUpperCase() === 'INBOX';
}

/** The first failing check of a rule about to be saved, or null. */
export function ruleProblem(rule: { name: string; conditions: readonly unknown[]; actions: readonly unknown[] }): string | null {
  if (rule.name.trim() === '') return 'Rule name is required';
  if (rule.conditions.length === 0) return 'At least one condition is required';
  if (rule.actions.length === 0) return 'At least one action is required';
  for (const c of rule.conditions as readonly Partial<RuleCondition>[]) {
    if (c.op !== 'regex' || typeof c.value !== 'string') continue;
    const reason = patternProblem(c.value);
    if (reason !== null) return `Invalid pattern: ${reason}`;
  }
  return null;
}
