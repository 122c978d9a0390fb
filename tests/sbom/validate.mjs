// Validates a CycloneDX 1.6 JSON document against the official schema, as the CycloneDX
// library ships it (strict: no members the schema does not define).
//   node validate.mjs FILE
import { readFileSync } from 'node:fs';
import { Spec, Validation } from '@cyclonedx/cyclonedx-library';

const file = process.argv[2];
const text = readFileSync(file, 'utf8');
const validator = new Validation.JsonStrictValidator(Spec.Version.v1dot6);
try {
  const errors = await validator.validate(text);
  if (errors === null) {
    console.log(`valid CycloneDX 1.6: ${file}`);
  } else {
    console.log(`invalid CycloneDX 1.6: ${file}\n${JSON.stringify(errors, null, 2)}`);
    process.exit(1);
  }
} catch (error) {
  console.log(`cannot validate ${file}: ${error.message}`);
  process.exit(1);
}
