// Prints the signed header lines of one request, for the comparison with
// botocore's signer: aws_s3_sign_tool KEY_ID SECRET TOKEN REGION HOST PATH DATE
// (PATH as it goes on the request line, already encoded).
#include <cstdio>

#include "aws_s3.h"

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fputs("usage: aws_s3_sign_tool KEY_ID SECRET TOKEN REGION HOST PATH AMZ_DATE\n", stderr);
    return 2;
  }
  Aws::AwsS3SigningInput in;
  in.credentials = Aws::Auth::AWSCredentials(argv[1], argv[2], argv[3]);
  in.region = argv[4];
  in.host = argv[5];
  in.canonical_path = argv[6];
  in.amz_date = argv[7];
  const Aws::AwsS3SignedHeaders out = Aws::AwsS3_sign(in);
  std::printf("X-Amz-Date\t%s\nX-Amz-Content-SHA256\t%s\nAuthorization\t%s\n", out.amz_date.c_str(),
              out.content_sha256.c_str(), out.authorization.c_str());
  if (!out.security_token.empty()) std::printf("X-Amz-Security-Token\t%s\n", out.security_token.c_str());
  return 0;
}
